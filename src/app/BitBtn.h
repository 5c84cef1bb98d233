// TBitBtn: a push button with a glyph, as the OK button of a dialog. The glyph sits Margin
// pixels from the left edge, the caption is centred in the space between the glyph and the
// right edge. A click first sets the dialog's result to ModalResult (when not 0), then the
// button's clicked() handlers run. Kind OK: caption "OK", the green check glyph (greyed
// when disabled), ModalResult mrOk. Usable from Qt Designer layouts as a promoted QPushButton.
#pragma once

#include <QPushButton>

// Modal results of the dialogs.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

class TBitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int Margin READ Margin WRITE setMargin)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE setModalResult)
    Q_PROPERTY(bool KindOK READ KindOK WRITE setKindOK)

public:
    explicit TBitBtn(QWidget* parent = nullptr);

    int Margin() const { return FMargin; }
    void setMargin(int margin);
    int ModalResult() const { return FModalResult; }
    void setModalResult(int result) { FModalResult = result; }
    bool KindOK() const { return FKindOK; }
    // Caption "OK", the OK glyph, ModalResult mrOk.
    void setKindOK(bool ok);

    // The standard OK glyph: a green check mark, 18 x 18 pixels.
    static QPixmap OkGlyph();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FMargin = -1;
    int FModalResult = mrNone;
    bool FKindOK = false;
};

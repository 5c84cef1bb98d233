// TAboutBox: the About box, a fixed-size modal dialog with the product's name and version,
// a picture of the controller and short usage notes. Built from About.ui; created hidden at
// start-up, shown with ShowModal by the main window, centred on the screen each time.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TAboutBox;
}
class QLabel;
class TBitBtn;
class TPanel;

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* owner);
    ~TAboutBox() override;

    // Shows the dialog modally; returns its modal result: mrOk after OK (or Enter), mrCancel
    // after the close box.
    int ShowModal();

    // The layout's controls.
    TPanel* Panel1;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* Label1;
    TBitBtn* OKBtn;
    QLabel* ProgramIcon;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;

    // The picture stored with the dialog, as decoded (231 x 173).
    const QImage& Picture() const { return FPicture; }

public slots:
    void OKBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    std::unique_ptr<Ui::TAboutBox> FUi;
    QImage FPicture;
};

// The About box, made at start-up.
extern TAboutBox* AboutBox;

/*
 * Draws a push button in two passes, the style's empty button first and then the glyph and caption
 * at positions worked out here. A click stores the modal result in the enclosing dialog but does
 * not close it; that is left to the handlers that run afterwards.
 */
#include "BitBtn.h"

#include <QDialog>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent)
{
    // Connected first, so it runs before the handlers the layout connects.
    connect(this, &QPushButton::clicked, this, [this] {
        // With mrNone the dialog's result stays as it was.
        if (FModalResult == mrNone)
            return;
        // The cast gives null when the button's top-level window is not a dialog, and the click
        // then sets nothing.
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->setResult(FModalResult);
    });
}

void TBitBtn::setMargin(int margin)
{
    FMargin = margin;
    update();
}

void TBitBtn::setKindOK(bool ok)
{
    FKindOK = ok;
    if (ok) {
        setText(QStringLiteral("OK"));
        setIcon(QIcon(OkGlyph()));
        setIconSize(QSize(18, 18));
        FModalResult = mrOk;
    }
}

QPixmap TBitBtn::OkGlyph()
{
    QPixmap glyph(18, 18);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath check;
    check.moveTo(2.5, 9.5);
    check.lineTo(7, 14);
    check.lineTo(15.5, 3.5);
    // The same path is stroked twice, dark and wide and then bright and narrow, which leaves a
    // dark rim of (4.2 - 2.4) / 2 = 0.9 pixels.
    p.setPen(QPen(QColor(0, 96, 0), 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);
    p.setPen(QPen(QColor(0, 176, 0), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);
    return glyph;
}

void TBitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    const QIcon glyph = option.icon;
    // Caption and icon were copied out above; clearing them makes the style draw only the button
    // itself.
    option.text.clear();
    option.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, option);

    const QSize glyphSize = iconSize();
    int captionLeft = 0;
    if (!glyph.isNull()) {
        // A negative margin, the initial value, means 4 pixels.
        const int margin = FMargin >= 0 ? FMargin : 4;
        const QRect glyphRect(QPoint(margin, (height() - glyphSize.height()) / 2), glyphSize);
        glyph.paint(&p, glyphRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // QRect::right() is the last pixel inside, hence the 1: margin 4 and width 18 give right
        // 21, so the caption's space starts at 22.
        captionLeft = glyphRect.right() + 1;
    }
    const QRect captionRect(captionLeft, 0, width() - captionLeft, height());
    p.drawItemText(captionRect, Qt::AlignCenter, palette(), isEnabled(), caption, QPalette::ButtonText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

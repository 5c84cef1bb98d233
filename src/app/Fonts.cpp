/*
 * Turns a form's point-sized fonts into pixel-sized ones and substitutes families that are not
 * installed. ApplyLayoutFonts passes the fonts through NearestFont, which takes a substitute from
 * SansFamily and its narrowing from StretchToFit. Nothing is kept between calls.
 */
#include "Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLayoutDpi = 96.0;

QString SansFamily()
{
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (QFontDatabase::families().contains(general.family()))
        return general.family();
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    sans.setFamily(QStringLiteral("Sans Serif"));
    // QFontInfo gives the family actually matched, not the one requested.
    return QFontInfo(sans).family();
}

// A line of the main window's layout and its width in the layout's own font at 11 pixels:
// a stand-in family is narrowed until it gives the same width, so texts fit their places.
constexpr const char* kReferenceText = "If saving to a Behringer controller select";
constexpr double kReferenceWidth = 186.0;
constexpr double kReferencePixels = 11.0;

int StretchToFit(const QFont& font)
{
    QFont plain = font;
    // Measured unstretched, since the result is a percentage of the natural width.
    plain.setStretch(QFont::Unstretched);
    const double pixels = plain.pixelSize() > 0 ? plain.pixelSize() : QFontInfo(plain).pixelSize();
    const double width = QFontMetricsF(plain).horizontalAdvance(QString::fromLatin1(kReferenceText));
    if (width <= 0 || pixels <= 0)
        return QFont::Unstretched;
    const double wanted = kReferenceWidth * pixels / kReferencePixels;
    const long stretch = std::lround(100.0 * wanted / width);
    // At 11 pixels, a text 200 wide gives 93; a narrower family stays at 100, never widened.
    return static_cast<int>(std::clamp(stretch, 50L, 100L));
}

}  // namespace

QFont NearestFont(const QFont& layoutFont)
{
    QFont font = layoutFont;
    // A font sized in pixels reports -1 points and keeps its size.
    if (layoutFont.pointSizeF() > 0)
        font.setPixelSize(static_cast<int>(std::lround(layoutFont.pointSizeF() * kLayoutDpi / 72.0)));
    if (!QFontDatabase::families().contains(layoutFont.family())) {
        font.setFamily(SansFamily());
        // Last, because the fit measures the new family at its final size.
        font.setStretch(StretchToFit(font));
    }
    return font;
}

void ApplyLayoutFonts(QWidget* form)
{
    form->setFont(NearestFont(form->font()));
    const auto children = form->findChildren<QWidget*>();
    for (QWidget* child : children) {
        // Widgets without a font of their own inherit; setting one here would end that.
        if (child->testAttribute(Qt::WA_SetFont))
            child->setFont(NearestFont(child->font()));
    }
}

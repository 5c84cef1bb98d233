/*
 * Paints up to two nested one-pixel bevels, outer first; the setters store a bevel and schedule
 * the repaint that reads both.
 */
#include "Panel.h"

#include <QPainter>
#include <qdrawutil.h>

TPanel::TPanel(QWidget* parent) : QFrame(parent) {}

void TPanel::setBevelInner(Bevel bevel)
{
    FBevelInner = bevel;
    update();
}

void TPanel::setBevelOuter(Bevel bevel)
{
    FBevelOuter = bevel;
    update();
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    for (Bevel bevel : {FBevelOuter, FBevelInner}) {
        if (bevel == bvNone)
            continue;
        qDrawShadePanel(&p, r, palette(), bevel == bvLowered, 1);
        // Only a drawn bevel shrinks the rectangle, so with bvNone outside, the inner one sits at
        // the edge.
        r.adjust(1, 1, -1, -1);
    }
}

// Keeping a window on the screen: where its frame goes so that all of it is inside the
// screen's available area, moved the least distance from where it is.
#pragma once

#include <QPoint>
#include <QRect>

// The top left of `frame` after the least move that puts it inside `available`; where the
// frame is wider or taller than the area, its left or top edge goes to the area's (the title
// bar stays reachable). A frame that fits already stays where it is.
QPoint OnScreen(const QRect& frame, const QRect& available);

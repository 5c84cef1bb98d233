#include "OnScreen.h"

#include <algorithm>

namespace {

// The least move along one axis: in from the far edge first, then never past the near one.
int Fit(int start, int length, int areaStart, int areaLength)
{
    const int far = areaStart + areaLength;
    if (start + length > far)
        start = far - length;
    return std::max(start, areaStart);
}

}  // namespace

QPoint OnScreen(const QRect& frame, const QRect& available)
{
    return {Fit(frame.x(), frame.width(), available.x(), available.width()),
            Fit(frame.y(), frame.height(), available.y(), available.height())};
}

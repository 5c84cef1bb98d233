// Where the window goes so that all of it is on the screen: the least move, and the title bar
// kept reachable on a screen smaller than the window.
#include "OnScreen.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }

TEST(OnScreenTest, TheLeastMoveThatMakesTheFrameFit)
{
    struct Case {
        const char* what;
        QRect frame;
        QRect available;
        QPoint place;
    };
    const QRect desktop(0, 0, 1920, 1080);
    const std::vector<Case> cases{
        {"fits: stays", {696, 295, 461, 394}, desktop, {696, 295}},
        {"past the right edge", {696, 295, 461, 394}, {0, 0, 1024, 600}, {563, 206}},
        {"a scale of 2 on 1024 x 768", {696, 295, 461, 394}, {0, 0, 512, 384}, {51, 0}},
        {"a panel at the top and left", {10, 5, 461, 394}, {48, 32, 1872, 1048}, {48, 32}},
        {"wider and taller than the area", {696, 295, 461, 394}, {0, 0, 400, 300}, {0, 0}},
        {"a second screen to the right", {2000, 295, 461, 394}, {1920, 0, 1280, 1024}, {2000, 295}},
        {"off a second screen's far edge", {3000, 900, 461, 394}, {1920, 0, 1280, 1024}, {2739, 630}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnScreen(c.frame, c.available), c.place) << c.what;
}

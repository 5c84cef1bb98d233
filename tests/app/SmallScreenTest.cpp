// The main window on a 1024 x 768 screen at a scale of 2 (512 x 384 in the window's pixels),
// where its stored place would leave most of it off the screen: all of it is shown, moved the
// least distance.
#include "AppTestSupport.h"

#include <QScreen>

namespace {

class SmallScreenTest : public apptest::WindowTest {};

TEST_F(SmallScreenTest, TheWindowFitsTheAvailableArea)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 512, 384)) << "the test's screen: 1024 x 768 at scale 2";
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 2.0);
    Start({"Synth A"});
    QCoreApplication::processEvents();
    const QRect frame = fMidi->frameGeometry();
    EXPECT_TRUE(screen->availableGeometry().contains(frame)) << frame.x() << "," << frame.y() << " "
                                                             << frame.width() << "x" << frame.height();
    // In from the right and the bottom edges only as far as needed.
    EXPECT_EQ(frame.right(), screen->availableGeometry().right());
    EXPECT_EQ(frame.bottom(), screen->availableGeometry().bottom());
    EXPECT_EQ(fMidi->size(), QSize(445, 355)) << "the window keeps its size";
}

}  // namespace

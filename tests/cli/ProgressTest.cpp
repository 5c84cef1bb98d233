// The progress line's text and its estimate of the time left.
#include "Progress.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ProgressTest, TimeLeftFollowsThePaceSoFar)
{
    struct Case {
        loader::SendProgress progress;
        std::chrono::milliseconds elapsed;
        std::chrono::milliseconds left;
        cli::ProgressLine::Pace pace{};
    };
    const Case cases[] = {
        {{1, 2, 10, 20}, 100ms, 100ms},  // half of the cost done: as long again
        {{1, 4, 10, 40}, 50ms, 150ms},   // a quarter done
        {{2, 2, 20, 20}, 300ms, 0ms},    // done
        // Bytes weigh 320 us each against 15 ms per message: one message of 1000 bytes
        // (335 ms of cost) done in 335 ms, one of 10 bytes (18.2 ms of cost) left.
        {{1, 2, 1000, 1010}, 335ms, 18ms},
        // send --pause 0 --rate 1000: only the bytes weigh, 1 ms each.
        {{1, 2, 1000, 1010}, 1000ms, 10ms, {0ms, 1000}},
        // --pause 50: two messages of 40 bytes, the first done; as long again.
        {{1, 2, 40, 80}, 100ms, 100ms, {50ms, 3125}},
        // --pause 0: one message of 10 bytes done in 20 ms, 30 bytes left at the same pace.
        {{1, 2, 10, 40}, 20ms, 60ms, {0ms, 500}},
    };
    for (const auto& c : cases) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            cli::ProgressLine::Remaining(c.progress, c.elapsed, c.pace));
        EXPECT_EQ(left, c.left) << "message " << c.progress.message << " of " << c.progress.messages;
    }
}

TEST(ProgressTest, TextAndDurations)
{
    EXPECT_EQ(cli::ProgressLine::Text({3, 12, 1024, 4096}, 400ms),
              "message 3 of 12, 1024 of 4096 bytes, 0.4 s elapsed, 1.2 s left");
    EXPECT_EQ(cli::FormatDuration(1200ms), "1.2 s");
    EXPECT_EQ(cli::FormatDuration(12400ms), "12 s");
    EXPECT_EQ(cli::FormatDuration(125s), "2 min 05 s");
    // Near the bounds of a form the rounded time chooses it.
    EXPECT_EQ(cli::FormatDuration(9960ms), "10 s");
    EXPECT_EQ(cli::FormatDuration(59600ms), "1 min 00 s");
    EXPECT_EQ(cli::FormatDuration(0ms), "0.0 s");
}

}  // namespace

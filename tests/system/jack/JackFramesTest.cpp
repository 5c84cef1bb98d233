// The JACK output's frame arithmetic on its own: the sizes of message it refuses (so that no
// due frame wraps) and the pacing clock that runs on from one message to the next.
#include "JackFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace mmsys;
using namespace std::chrono_literals;

namespace {

constexpr double kHalfRange = 2147483648.0;  // 2^31: where a signed frame difference wraps

TEST(JackFrames, TheLongestMessageKeepsEveryPieceWithinTheFramesTheComparisonsHold)
{
    for (const jack_nframes_t rate : {22050u, 44100u, 48000u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        const size_t max = MaxLongMessage(rate);
        ASSERT_GT(max, 1000000u) << "far above any real dump";
        // The last byte of the longest message is due within kMaxAheadFrames of its first ...
        EXPECT_LE(static_cast<double>(max) * FramesPerByte(rate), static_cast<double>(kMaxAheadFrames));
        EXPECT_LE(CableOffsetFrames(max, rate), kMaxAheadFrames);
        // ... and one byte more would not be.
        EXPECT_GT(static_cast<double>(max + 1) * FramesPerByte(rate), static_cast<double>(kMaxAheadFrames));
        // With a period and a whole ring queued ahead, it is still far from the wrap.
        EXPECT_LT(static_cast<double>(CableOffsetFrames(max, rate)) + 8192.0 + 65536.0 * FramesPerByte(rate),
                  kHalfRange);
    }
}

TEST(JackFrames, MessagesWhoseFramesWouldWrapAreOverTheLimit)
{
    // Single messages the frame offset or the signed comparison wrapped for at 48 kHz, and
    // the 4 GiB + 2 bytes whose size wrapped to 2.
    struct Case {
        double bytes;
        const char* what;
    };
    const std::vector<Case> cases = {
        {140e6, "the signed frame difference wraps (over 2^31 frames)"},
        {280e6, "the 32-bit frame offset wraps (over 2^32 frames)"},
        {4294967298.0, "4 GiB + 2 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GT(c.bytes * FramesPerByte(48000), kHalfRange) << "the case is not one that wrapped";
        EXPECT_GT(c.bytes, static_cast<double>(MaxLongMessage(48000)));
    }
    EXPECT_EQ(MaxLongMessage(0), 0u);
}

TEST(JackFrames, PiecesAreNeverDueBeforeTheCableCarriedTheBytesBeforeThem)
{
    const jack_nframes_t rate = 48000;  // 15.36 frames a byte
    jack_nframes_t last = 0;
    for (const size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{512}, size_t{1024}, size_t{70000},
                            size_t{100000000} / 2, MaxLongMessage(rate)}) {
        SCOPED_TRACE(at);
        const jack_nframes_t offset = CableOffsetFrames(at, rate);
        EXPECT_GE(static_cast<double>(offset), static_cast<double>(at) * 15.36 - 1e-6);
        EXPECT_LT(static_cast<double>(offset), static_cast<double>(at) * 15.36 + 1.0);
        EXPECT_GE(offset, last);
        last = offset;
    }
}

TEST(JackFrames, FramesCompareAcrossTheWrapAndSpansRoundUp)
{
    EXPECT_TRUE(FrameBefore(0xFFFFFF00u, 0x10u));
    EXPECT_FALSE(FrameBefore(0x10u, 0xFFFFFF00u));
    EXPECT_FALSE(FrameBefore(5u, 5u));
    EXPECT_EQ(LaterFrame(0xFFFFFF00u, 0x10u), 0x10u);
    EXPECT_EQ(LaterFrame(0x10u, 0xFFFFFF00u), 0x10u);

    EXPECT_EQ(FramesFor(0ns, 48000), 0u);
    EXPECT_EQ(FramesFor(-5ms, 48000), 0u);
    EXPECT_EQ(FramesFor(1s, 48000), 48000u);
    EXPECT_EQ(FramesFor(1ns, 48000), 1u);             // a part of a frame is a whole one
    EXPECT_EQ(FramesFor(27800us, 48000), 1335u);      // 1334.4
    EXPECT_EQ(FramesFor(100000h, 48000), kMaxAheadFrames);  // never past what the comparisons hold
}

// The clock runs on across messages: where JACK's frame estimate lags, the next start still
// keeps the whole time the caller waited.
TEST(JackPacingClock, TheNextStartIsTheLastOnePlusTheTimeSinceItNotTheFrameEstimate)
{
    const jack_nframes_t rate = 48000;
    const auto t0 = JackPacingClock::Clock::now();
    JackPacingClock clock;
    EXPECT_EQ(clock.Start(1000, t0, 40, rate), 1000u);  // the first message starts one period from now

    struct Step {
        std::chrono::microseconds after;  // since the message before
        jack_nframes_t soonest;           // one period from now by JACK's estimate
        jack_nframes_t expected;
        const char* what;
    };
    // 40 bytes take 12.8 ms on a cable; with the 15 ms after each, a message follows 27.8 ms
    // (1334.4 frames) after the one before.
    const std::vector<Step> steps = {
        {27800us, 1000 + 1334 - 6, 1000 + 1335, "the estimate lags by 135 us: the clock runs on"},
        {27800us, 2335 + 1335 + 50, 2335 + 1335 + 50, "the estimate is ahead: it is taken (later, never earlier)"},
        {27800us, 3720 + 1335 - 10, 3720 + 1335, "it lags again"},
        {27800us + 1s + 12800us, 100000, 100000, "after an idle second the clock starts anew"},
        {27800us, 100000 - 100, 100000 + 1335, "and runs on from there"},
    };
    auto t = t0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        t += s.after;
        EXPECT_EQ(clock.Start(s.soonest, t, 40, rate), s.expected);
    }
}

TEST(JackPacingClock, AfterALongMessageTheClockRunsOnForItsWholeCableTime)
{
    const jack_nframes_t rate = 48000;
    const auto t0 = JackPacingClock::Clock::now();
    JackPacingClock clock;
    const jack_nframes_t first = 0xFFFFF000u;  // across the wrap
    EXPECT_EQ(clock.Start(first, t0, 70000, rate), first);
    // 70,000 bytes take 22.4 s: two seconds of idle after them are not yet a new start ...
    const auto after = t0 + 22400ms + 900ms;
    const jack_nframes_t expected = first + 1118400u;  // 23.3 s of frames
    EXPECT_EQ(clock.Start(expected - 500, after, 10, rate), expected);
    // ... an idle time past its cable time and a second is.
    EXPECT_EQ(clock.Start(5, after + 10ms + 1100ms, 10, rate), 5u);
}

}  // namespace

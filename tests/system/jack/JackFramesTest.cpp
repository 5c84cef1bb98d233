// The JACK output's frame arithmetic on its own: the sizes of message it refuses (so that no
// due frame wraps) and the pacing clock that runs on from one message to the next.
#include "JackFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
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

TEST(JackFrames, FramesCompareAcrossTheWrap)
{
    EXPECT_TRUE(FrameBefore(0xFFFFFF00u, 0x10u));
    EXPECT_FALSE(FrameBefore(0x10u, 0xFFFFFF00u));
    EXPECT_FALSE(FrameBefore(5u, 5u));
    EXPECT_EQ(LaterFrame(0xFFFFFF00u, 0x10u), 0x10u);
    EXPECT_EQ(LaterFrame(0x10u, 0xFFFFFF00u), 0x10u);

}

// JACK's conversions between its time (microseconds) and frames, as a straight line: `usPerFrame`
// is how long a frame takes by JACK's estimate (1e6 / 48000 when its clock keeps time). Like
// JACK's, they count frames in 32 bits that wrap, and turn a frame into a time from the frame
// of `now`.
struct Mapping {
    double usPerFrame = 1e6 / 48000;
    jack_time_t origin = 1000000;
    jack_time_t now = 0;
    jack_nframes_t ToFrames(jack_time_t us) const
    {
        const auto frames = std::llround((static_cast<double>(us) - static_cast<double>(origin)) / usPerFrame);
        return static_cast<jack_nframes_t>(static_cast<uint64_t>(frames) & 0xFFFFFFFFu);
    }
    jack_time_t ToTime(jack_nframes_t frame) const
    {
        const auto ahead = static_cast<int32_t>(frame - ToFrames(now));
        return static_cast<jack_time_t>(static_cast<int64_t>(now) + std::llround(ahead * usPerFrame));
    }
};

jack_nframes_t Start(JackPacingClock& clock, Mapping& m, jack_nframes_t soonest, jack_time_t nowUs,
                     std::optional<jack_nframes_t> floor = std::nullopt)
{
    m.now = nowUs;
    return clock.Start(
        soonest, floor.value_or(soonest), nowUs, 48000, [&](jack_time_t us) { return m.ToFrames(us); },
        [&](jack_nframes_t f) { return m.ToTime(f); });
}

// The clock runs on across messages: where JACK's estimate of the current frame lags, the next
// start still keeps the whole time the caller waited, in JACK's own time.
TEST(JackPacingClock, TheNextStartIsTheLastOnePlusTheTimeSinceItNotTheFrameEstimate)
{
    Mapping m;
    JackPacingClock clock;
    const jack_time_t t0 = 5000000;
    const jack_nframes_t first = m.ToFrames(t0) + 256;  // one period from now
    EXPECT_EQ(Start(clock, m, first, t0), first);

    struct Step {
        jack_time_t after;         // microseconds since the message before
        int soonestOffBy;          // frames JACK's estimate of now is off (negative: it lags)
        bool runsOn;               // the start is the run-on one (else the estimate's)
        const char* what;
    };
    // 40 bytes take 12.8 ms on a cable; with the 15 ms after each, a message follows 27.8 ms
    // (1334.4 frames) after the one before.
    const std::vector<Step> steps = {
        {27800, -6, true, "the estimate lags by 135 us: the clock runs on"},
        {27800, +50, false, "the estimate is ahead: it is taken (later, never earlier)"},
        {27800, -1, true, "it lags again"},
        {2000000, -3, true, "after an idle time as well"},
    };
    jack_time_t t = t0;
    jack_time_t last = m.ToTime(first);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        t += s.after;
        m.now = t;
        const auto soonest = static_cast<jack_nframes_t>(static_cast<int64_t>(m.ToFrames(t)) + 256 + s.soonestOffBy);
        const jack_nframes_t start = Start(clock, m, soonest, t);
        const jack_time_t at = m.ToTime(start);
        // The gap, as JACK turns the frames back into time, is never less than the caller's,
        // and more by less than a frame (21 us).
        EXPECT_GE(at - last, s.after);
        if (s.runsOn) {
            EXPECT_LE(at - last, s.after + 21);
        } else {
            EXPECT_EQ(start, soonest);
        }
        last = at;
    }
}

TEST(JackPacingClock, TheGapHoldsInJacksTimeWhenItsClockRunsSlowOrFastAndAcrossTheWrap)
{
    for (const double usPerFrame : {1e6 / 48000 * 1.07, 1e6 / 48000 / 1.07}) {
        SCOPED_TRACE(usPerFrame);
        Mapping m{usPerFrame, 0, 0};
        JackPacingClock clock;
        jack_time_t t = static_cast<jack_time_t>(0xFFFFF000u * usPerFrame);  // frames about to wrap
        m.now = t;
        jack_nframes_t lastFrame = Start(clock, m, m.ToFrames(t) + 256, t);
        jack_time_t last = m.ToTime(lastFrame);
        for (int i = 0; i < 200; ++i) {
            t += 975000;  // 3,000 bytes and 15 ms
            m.now = t;
            lastFrame = Start(clock, m, m.ToFrames(t) + 256 - 6, t);
            const jack_time_t at = m.ToTime(lastFrame);
            EXPECT_GE(at - last, 975000u) << "message " << i;
            EXPECT_LE(at - last, 975000u + 25) << "message " << i;
            last = at;
        }
        // Each gap is rounded up to whole frames, never down: the latency grows by less than a
        // frame a message, and by nothing else.
        EXPECT_LE(last - t, static_cast<jack_time_t>((256 + 200) * usPerFrame)) << "the latency built up";
        // A caller idle for more than a second past the cable time gives the rounding back.
        t += 2500000;
        m.now = t;
        const jack_nframes_t soonest = m.ToFrames(t) + 256;
        EXPECT_EQ(Start(clock, m, soonest, t, lastFrame + CableOffsetFrames(3000, 48000)), soonest);
    }
}

TEST(JackPacingClock, ARunOnStartFarPastOnePeriodFromNowIsNotTaken)
{
    Mapping m;
    JackPacingClock clock;
    EXPECT_EQ(Start(clock, m, 1000, 2000000), 1000u);
    // JACK's conversions jumped (its clock was reset): the run-on start would be minutes ahead.
    m.origin -= 600000000;
    EXPECT_EQ(Start(clock, m, 5000, 2027800), 5000u);
}

// The floor in frames: a message is never due before the previous one's start plus its cable
// time in frames, however soon the caller sends it; a caller that keeps the gap itself is run on
// as before, the floor below it changing nothing.
TEST(JackPacingClock, NoMessageIsDueBeforeThePreviousOnesStartPlusItsCableTime)
{
    const jack_nframes_t cable40 = CableOffsetFrames(40, 48000);  // 614.4 frames, rounded up
    EXPECT_EQ(cable40, 615u);
    struct Step {
        jack_time_t after;  // microseconds since the message before (40 bytes each)
        bool floorHolds;    // the start is the floor (else the run-on one)
        const char* what;
    };
    const std::vector<Step> steps = {
        {0, true, "sent at once after the one before"},
        {1000, true, "1 ms after: sooner than the cable's 12.8 ms"},
        {12700, true, "just under the cable time"},
        {27800, false, "the cable time and the pause: run on"},
        {12900, false, "just over the cable time: run on"},
    };
    Mapping m;
    JackPacingClock clock;
    jack_time_t t = 3000000;
    jack_nframes_t last = Start(clock, m, m.ToFrames(t) + 256, t);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        t += s.after;
        const jack_nframes_t floor = last + cable40;
        const jack_nframes_t start = Start(clock, m, m.ToFrames(t) + 256, t, floor);
        EXPECT_FALSE(FrameBefore(start, floor));
        if (s.floorHolds) {
            EXPECT_EQ(start, floor);
        } else {
            EXPECT_TRUE(FrameBefore(floor, start));
        }
        last = start;
    }
}

// One reading of JACK's cycle times converts both ways as one straight line, also periods
// ahead of the cycle it was read in and across the 32-bit wrap: a time lies between its frame's
// time and the next frame's, and a frame's time converts back to that frame.
TEST(JackTimeMap, ConvertsTimeAndFramesBothWaysAsOneLine)
{
    struct Case {
        jack_nframes_t first;
        jack_time_t usecs, next;
        jack_nframes_t period;
        const char* what;
    };
    const std::vector<Case> cases = {
        {1000, 1000000, 1005333, 256, "jackd2 at 256 frames"},
        {48000, 7000000, 7021333, 1024, "PipeWire's default quantum"},
        {0xFFFFFF00u, 9000000, 9005340, 256, "frames about to wrap, a clock a little slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JackTimeMap map = JackTimeMap::Line(c.first, c.usecs, c.next, c.period);
        EXPECT_EQ(map.ToFrames(c.usecs), c.first);
        EXPECT_EQ(map.ToTime(c.first), c.usecs);
        EXPECT_EQ(map.ToTime(c.first + c.period), c.next);
        EXPECT_EQ(map.NextCycle(c.usecs + 1), c.first + c.period) << "the next callback's first frame";
        for (jack_time_t t = c.usecs; t < c.usecs + 20 * (c.next - c.usecs); t += 997) {
            const jack_nframes_t f = map.ToFrames(t);
            EXPECT_LE(map.ToTime(f), t) << t;
            EXPECT_GT(map.ToTime(f + 1), t) << t;
            EXPECT_EQ(map.ToFrames(map.ToTime(f)), f) << t;
        }
    }
}

// The callback's spacing: a record is never written sooner after the start of the message
// before (or of its own message, for a later piece) than the sender meant, counted from where
// that start was really written; a record taken late moves the ones after it along.
TEST(JackSpacing, ARecordKeepsItsDistanceFromWhereTheStartBeforeItWasWritten)
{
    const jack_nframes_t cable32 = CableOffsetFrames(32, 48000);  // 492 frames
    struct Step {
        jack_nframes_t due, after;
        bool startsMessage;
        jack_nframes_t writtenAt;  // where the callback writes it (at or after Earliest)
        jack_nframes_t earliest;   // what Earliest gives
        const char* what;
    };
    const std::vector<Step> steps = {
        {1000, 0, true, 1000, 1000, "the first message: at its due frame"},
        {1000 + cable32, cable32, true, 1536, 1492, "on time: its due frame, though taken late (a cycle later)"},
        {1492 + cable32, cable32, true, 2028, 2028, "after the late one: as far from it as the cable takes"},
        {2028 + 7864, 7864, false, 9892, 9892, "a later piece of it: from its own start"},
        {2000 + 1334, 1334, true, 3362, 3362, "the pause the caller kept, counted from the late start"},
        {3400, 0, true, 3400, 3400, "no spacing asked for (after an idle time): its due frame"},
        {0xFFFFFF00u, 0, true, 0xFFFFFF00u, 0xFFFFFF00u, "frames about to wrap"},
        {0xFFFFFF00u + 100, 0x200, true, 0x100, 0x100, "across the wrap"},
    };
    JackSpacing spacing;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(spacing.Earliest(s.due, s.after), s.earliest);
        spacing.Written(s.writtenAt, s.startsMessage);
    }
}

TEST(JackSpacing, OnlyAMessagesStartMovesWhereTheNextOneCountsFrom)
{
    JackSpacing spacing;
    EXPECT_EQ(spacing.Earliest(500, 492), 500u) << "nothing written yet";
    spacing.Written(1000, true);
    spacing.Written(9000, false);  // a later piece of the same message
    EXPECT_EQ(spacing.Earliest(1100, 20000), 21000u);
}

}  // namespace

// Frame arithmetic of the JACK output: JACK frame times are 32-bit and wrap, so two of them are
// compared by their difference taken as a signed 32-bit number, which holds only while they
// are less than 2^31 frames apart. Everything the output queues is due within kMaxAheadFrames
// of the frame it was queued at, and a long message whose pieces would be due further apart
// than that is refused before anything of it is sent.
#pragma once

#include "CablePacer.h"

#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace mmsys {

// Half the range the signed difference holds: the other half is room for the latency and
// for what is queued ahead of a message.
constexpr jack_nframes_t kMaxAheadFrames = jack_nframes_t{1} << 30;

// True when frame `a` comes before frame `b` (both within 2^31 frames of each other).
inline bool FrameBefore(jack_nframes_t a, jack_nframes_t b) { return static_cast<int32_t>(a - b) < 0; }

// The later of two frames.
inline jack_nframes_t LaterFrame(jack_nframes_t a, jack_nframes_t b) { return FrameBefore(a, b) ? b : a; }

// Frames the MIDI cable takes for one byte at `rate` frames a second.
inline double FramesPerByte(jack_nframes_t rate)
{
    return static_cast<double>(rate) * std::chrono::duration<double>(kCableTimePerByte).count();
}

// Frames for `span` at `rate`, rounded up; `span` is at most the wait for kMaxAheadFrames.
inline jack_nframes_t FramesFor(std::chrono::nanoseconds span, jack_nframes_t rate)
{
    const double frames = std::ceil(static_cast<double>(span.count()) * static_cast<double>(rate) / 1e9);
    return frames <= 0 ? 0 : frames >= kMaxAheadFrames ? kMaxAheadFrames : static_cast<jack_nframes_t>(frames);
}

// The longest message whose bytes the cable carries within kMaxAheadFrames at `rate`
// (about 69 MB at 48 kHz, 17 MB at 192 kHz).
inline size_t MaxLongMessage(jack_nframes_t rate)
{
    if (rate == 0)
        return 0;
    return static_cast<size_t>(std::floor(static_cast<double>(kMaxAheadFrames) / FramesPerByte(rate)));
}

// Frames from a message's first byte to byte `at`, at the cable rate, rounded up: a piece is
// never due before the cable would have carried the bytes before it. `at` is at most
// MaxLongMessage(rate), so the result is at most kMaxAheadFrames.
inline jack_nframes_t CableOffsetFrames(size_t at, jack_nframes_t rate)
{
    if (at > MaxLongMessage(rate))
        return kMaxAheadFrames;
    // In whole numbers: at most about 2^30 * 10^6, far within 64 bits.
    const uint64_t micros = static_cast<uint64_t>(at) * static_cast<uint64_t>(kCableTimePerByte.count());
    const uint64_t frames = (micros * rate + 999999u) / 1000000u;
    return frames >= kMaxAheadFrames ? kMaxAheadFrames : static_cast<jack_nframes_t>(frames);
}

// The pacing clock of one output: the frame at which each message starts. It runs on from the
// message before: that one's first frame plus the time since it was sent (its cable time and
// the pause after it), taken on the steady clock, so the gap between two messages is never
// shorter than the caller kept it, whatever jitter JACK's estimate of the current frame has.
// It is never before `soonest` (one period from now: the latency that keeps the spacing); after
// an idle time of kRestart beyond the last message's cable time it starts anew from `soonest`,
// so that a JACK clock that runs slow against the steady one cannot build up latency.
class JackPacingClock {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRestart{1000};

    // The first frame of a message of `bytes` bytes sent at `now`, at `rate` frames a second.
    jack_nframes_t Start(jack_nframes_t soonest, Clock::time_point now, size_t bytes, jack_nframes_t rate)
    {
        jack_nframes_t start = soonest;
        if (FSet) {
            const auto since = now - FTime;
            if (since < kCableTimePerByte * static_cast<int64_t>(FBytes) + kRestart)
                start = LaterFrame(start, FFrame + FramesFor(since, rate));
        }
        FFrame = start;
        FTime = now;
        FBytes = bytes;
        FSet = true;
        return start;
    }

private:
    jack_nframes_t FFrame = 0;  // the last message's first frame ...
    Clock::time_point FTime{};  // ... when it was sent ...
    size_t FBytes = 0;          // ... and its length
    bool FSet = false;
};

}  // namespace mmsys

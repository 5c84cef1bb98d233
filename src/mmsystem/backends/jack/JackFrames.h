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

// The longest message whose bytes the cable carries within kMaxAheadFrames at `rate`
// (69,905,066 bytes at 48 kHz, 17,476,266 at 192 kHz).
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

// JACK's mapping between its time and frames, read once and used for every conversion of one
// message: the estimate of the current cycle (its first frame, its start and the next one's),
// extended as a straight line. Converting with jack_time_to_frames and jack_frames_to_time one
// by one can mix two cycles' estimates when a cycle begins between the calls (PipeWire's
// libjack then answers a period apart), which moved a start by a whole period.
class JackTimeMap {
public:
    // The mapping now: jack_get_cycle_times, read until two reads agree; JACK's own conversions
    // when there is no cycle yet to read.
    static JackTimeMap Now(jack_client_t* client)
    {
        JackTimeMap map;
        map.FClient = client;
        for (int i = 0; i < 3; ++i) {
            Cycle a{}, b{};
            if (!Read(client, a) || !Read(client, b))
                break;
            if (a.frames == b.frames && a.usecs == b.usecs && a.nextUsecs == b.nextUsecs && a.nextUsecs > a.usecs) {
                map.FCycle = a;
                map.FRead = true;
                break;
            }
        }
        return map;
    }
    // A straight line through a cycle's first frame at `usecs`, `frames` frames taking until
    // `nextUsecs`: for tests, and what Now reads.
    static JackTimeMap Line(jack_nframes_t first, jack_time_t usecs, jack_time_t nextUsecs, jack_nframes_t frames)
    {
        JackTimeMap map;
        map.FCycle = {first, usecs, nextUsecs, static_cast<double>(frames)};
        map.FRead = nextUsecs > usecs && frames > 0;
        return map;
    }

    // The first frame of the next cycle: the earliest a record queued now can be written at
    // (unless that cycle has begun by the time it is queued). `now` is used when there is no
    // cycle to read yet.
    jack_nframes_t NextCycle(jack_time_t now) const
    {
        if (!FRead)
            return jack_time_to_frames(FClient, now);
        return FCycle.frames + static_cast<jack_nframes_t>(FCycle.period);
    }

    jack_nframes_t ToFrames(jack_time_t us) const
    {
        if (!FRead)
            return jack_time_to_frames(FClient, us);
        const double ahead = (static_cast<double>(us) - static_cast<double>(FCycle.usecs)) * FCycle.period /
                             static_cast<double>(FCycle.nextUsecs - FCycle.usecs);
        return FCycle.frames + static_cast<jack_nframes_t>(static_cast<int64_t>(std::floor(ahead)));
    }
    jack_time_t ToTime(jack_nframes_t frame) const
    {
        if (!FRead)
            return jack_frames_to_time(FClient, frame);
        const double ahead = static_cast<double>(static_cast<int32_t>(frame - FCycle.frames)) *
                             static_cast<double>(FCycle.nextUsecs - FCycle.usecs) / FCycle.period;
        return static_cast<jack_time_t>(static_cast<int64_t>(FCycle.usecs) + static_cast<int64_t>(std::ceil(ahead)));
    }

private:
    struct Cycle {
        jack_nframes_t frames;
        jack_time_t usecs;
        jack_time_t nextUsecs;
        double period;  // frames from one cycle's start to the next
    };
    static bool Read(jack_client_t* client, Cycle& cycle)
    {
        float periodUsecs = 0;
        if (jack_get_cycle_times(client, &cycle.frames, &cycle.usecs, &cycle.nextUsecs, &periodUsecs) != 0)
            return false;
        cycle.period = static_cast<double>(jack_get_buffer_size(client));
        return cycle.period > 0;
    }

    jack_client_t* FClient = nullptr;
    Cycle FCycle{};
    bool FRead = false;
};

// The pacing clock of one output: the frame at which each message starts. It runs on from the
// message before: that one's start, as a JACK time, plus the time since it was sent, is the
// earliest start of the next (the first frame at or after it), so that the gap between the two
// is never less than what the caller kept (the previous message's cable time and the pause
// after it), whatever jitter JACK's estimate of the current frame has, and more by less than a
// frame. That rounding up is what the latency grows by from message to message, as little as
// whole frames allow; a caller idle for more than a second past the previous message's cable
// time gives it back (the next start is then at most that much sooner than a run-on one). It is
// never before `soonest` (one period from now: the latency that keeps the spacing); a run-on
// start more than a second past that is not a sane estimate (JACK's conversions changed under
// it) and is not taken. Nor is it ever before `floor` (the previous message's start plus its
// cable time in frames), whatever the caller's timing.
class JackPacingClock {
public:
    // The first frame of a message sent at JACK time `nowUs`, at `rate` frames a second.
    // `toFrames` and `toTime` are JACK's conversions (one JackTimeMap's).
    template <typename ToFrames, typename ToTime>
    jack_nframes_t Start(jack_nframes_t soonest, jack_nframes_t floor, jack_time_t nowUs, jack_nframes_t rate,
                         ToFrames toFrames, ToTime toTime)
    {
        jack_nframes_t start = soonest;
        if (FSet && nowUs >= FSentUs) {
            const jack_time_t runOnUs = FStartUs + (nowUs - FSentUs);
            jack_nframes_t runOn = toFrames(runOnUs);
            for (int i = 0; i < 4 && toTime(runOn) < runOnUs; ++i)
                ++runOn;  // the first frame at or after that time
            if (FrameBefore(soonest, runOn) && FrameBefore(runOn, soonest + rate) && FrameBefore(runOn, floor + rate))
                start = runOn;
        }
        if (FrameBefore(start, floor))
            start = floor;
        FStartUs = toTime(start);
        FSentUs = nowUs;
        FSet = true;
        return start;
    }

    // The next message starts anew (at `soonest`), as the first one does.
    void Reset() { FSet = false; }

private:
    jack_time_t FStartUs = 0;  // the last message's start as a JACK time ...
    jack_time_t FSentUs = 0;   // ... and when it was sent
    bool FSet = false;
};

// Where the process callback writes the records of one output: at its due frame, and never
// sooner than `after` frames past the frame the record's message began at (a later piece of a
// long message) or the message before it began at (a record that starts one). The due frames
// keep that spacing when every record is taken in time; one taken late (the cycle it was due in
// had begun before it was queued, or its cycle had no room left) is written at the start of the
// next cycle, and without this the record after it would come closer to it than the sender
// meant: than the cable carries the bytes, or than the pause the caller kept. `after` 0: no
// spacing (the first message, one after a long idle time or after dropped records).
class JackSpacing {
public:
    // The first frame a record due at `due` may be written at: for a record that starts a
    // message, `after` counts from the message before's start; for a later piece, from its
    // own message's (which is the last start written either way).
    jack_nframes_t Earliest(jack_nframes_t due, jack_nframes_t after) const
    {
        return FKnown && after != 0 ? LaterFrame(due, FStart + after) : due;
    }
    // The record was written at `frame`.
    void Written(jack_nframes_t frame, bool startsMessage)
    {
        if (startsMessage) {
            FStart = frame;
            FKnown = true;
        }
    }

private:
    jack_nframes_t FStart = 0;  // the frame the last message written began at
    bool FKnown = false;
};

}  // namespace mmsys

// Waiting at the MIDI 1.0 cable rate (kCableTimePerByte, MmSystem.h), or at a port's slower one.
#pragma once

#include "Deadline.h"
#include "MmSystem.h"

#include <chrono>
#include <cstddef>

namespace mmsys {

// Holds a start time and waits until the cable would have carried a number of bytes.
class CablePacer {
public:
    using Clock = framework::DeadlineClock;
    // At `bytesPerSecond`: the cable's, or a slower device's (midiOutSetRate).
    explicit CablePacer(DWORD bytesPerSecond = kCableBytesPerSecond) : FStart(Clock::now()), FRate(bytesPerSecond) {}
    // The moment the cable would have carried `bytes` bytes since the start.
    Clock::time_point Deadline(size_t bytes) const
    {
        return FStart + std::chrono::duration_cast<Clock::duration>(CableTime(bytes, FRate));
    }
    // Sleeps until that moment, an absolute deadline (returns at once when it has passed).
    void WaitFor(size_t bytes) const { framework::SleepUntil(Deadline(bytes)); }

private:
    Clock::time_point FStart;
    DWORD FRate;
};

}  // namespace mmsys

// Waiting at the MIDI 1.0 cable rate (kCableTimePerByte, MmSystem.h).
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
    CablePacer() : FStart(Clock::now()) {}
    // The moment the cable would have carried `bytes` bytes since the start.
    Clock::time_point Deadline(size_t bytes) const { return FStart + kCableTimePerByte * static_cast<long>(bytes); }
    // Sleeps until that moment, an absolute deadline (returns at once when it has passed).
    void WaitFor(size_t bytes) const { framework::SleepUntil(Deadline(bytes)); }

private:
    Clock::time_point FStart;
};

}  // namespace mmsys

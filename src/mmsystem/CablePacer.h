// Waiting at the MIDI 1.0 cable rate (kCableTimePerByte, MmSystem.h).
#pragma once

#include "MmSystem.h"

#include <chrono>
#include <cstddef>
#include <thread>

namespace mmsys {

// Holds a start time and waits until the cable would have carried a number of bytes.
class CablePacer {
public:
    using Clock = std::chrono::steady_clock;
    CablePacer() : FStart(Clock::now()) {}
    // The moment the cable would have carried `bytes` bytes since the start.
    Clock::time_point Deadline(size_t bytes) const { return FStart + kCableTimePerByte * static_cast<long>(bytes); }
    // Sleeps until that moment (returns at once when it has passed).
    void WaitFor(size_t bytes) const { std::this_thread::sleep_until(Deadline(bytes)); }

private:
    Clock::time_point FStart;
};

}  // namespace mmsys

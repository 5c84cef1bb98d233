// Waiting for a moment on the monotonic clock: one absolute deadline, so that the time a
// wake-up comes late is not added to the next wait, and timer slack made small for the waits
// whose lateness shows in a MIDI stream's timing.
#pragma once

#include <chrono>
#include <ctime>

namespace framework {

using DeadlineClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux

// `at` as a CLOCK_MONOTONIC time (for sem_clockwait, clock_nanosleep and the like).
timespec MonotonicTimespec(DeadlineClock::time_point at);

// Sleeps until `at` (clock_nanosleep, TIMER_ABSTIME); returns at once when it has passed.
void SleepUntil(DeadlineClock::time_point at);

// While it lives, the calling thread's timer slack is kSlack instead of the kernel's 50 us,
// so its timed waits end that much closer to their deadlines; the slack it had is put back at
// the end. Only the thread that made it may end it.
class SmallTimerSlack {
public:
    static constexpr std::chrono::nanoseconds kSlack{1000};
    SmallTimerSlack();
    ~SmallTimerSlack();
    SmallTimerSlack(const SmallTimerSlack&) = delete;
    SmallTimerSlack& operator=(const SmallTimerSlack&) = delete;

private:
    long FBefore;  // the slack before, in nanoseconds; negative when it could not be read
};

}  // namespace framework

#include "Deadline.h"

#include <sys/prctl.h>

#include <cerrno>

namespace framework {

timespec MonotonicTimespec(DeadlineClock::time_point at)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    if (ts.tv_nsec < 0) {  // before the clock's epoch: not a deadline anyone sets, but well formed
        ts.tv_nsec += 1000000000L;
        ts.tv_sec -= 1;
    }
    return ts;
}

void SleepUntil(DeadlineClock::time_point at)
{
    const timespec ts = MonotonicTimespec(at);
    // Interrupted by a signal: the deadline stays, so the rest is slept without adding up.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

SmallTimerSlack::SmallTimerSlack() : FBefore(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
{
    if (FBefore > kSlack.count())
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(kSlack.count()), 0, 0, 0);
}

SmallTimerSlack::~SmallTimerSlack()
{
    if (FBefore > kSlack.count())
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(FBefore), 0, 0, 0);
}

}  // namespace framework

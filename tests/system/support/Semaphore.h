// Bounded waits on a POSIX semaphore for the fixture clients: the callbacks post, the test's
// threads wait against a deadline on the monotonic clock (a wall clock set back would
// stretch a wait).
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace patchloft::test {

// The CLOCK_MONOTONIC time `timeout` from now.
inline timespec MonotonicIn(std::chrono::milliseconds timeout)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ns = static_cast<long long>(ts.tv_nsec) + static_cast<long long>(timeout.count() % 1000) * 1000000LL;
    ts.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return ts;
}

// Waits on `sem` until the deadline (CLOCK_MONOTONIC); false when it passed.
inline bool WaitUntil(sem_t& sem, const timespec& deadline)
{
    for (;;) {
        if (sem_clockwait(&sem, CLOCK_MONOTONIC, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace patchloft::test

#include "Interrupt.h"

#include "Exception.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

namespace cli {

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

struct sigaction gPrevious {};

extern "C" void OnInterrupt(int) { gInterrupted.store(true, std::memory_order_relaxed); }

sigset_t InterruptSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

InterruptCatcher::InterruptCatcher(bool blockHere) : FBlocked(blockHere)
{
    gInterrupted.store(false, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a blocking call of ours sees EINTR
    sigaction(SIGINT, &action, &gPrevious);
    if (FBlocked) {
        const sigset_t set = InterruptSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
}

InterruptCatcher::~InterruptCatcher()
{
    // A SIGINT kept back by the block is taken here by our handler (when it is still set),
    // before the earlier handler comes back: it never ends the program behind our back.
    if (FBlocked) {
        const sigset_t set = InterruptSet();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    sigaction(SIGINT, &gPrevious, nullptr);
}

bool Interrupted() { return gInterrupted.load(std::memory_order_relaxed); }

WaitResult WaitReadable(int fd, std::optional<std::chrono::milliseconds> timeout)
{
    sigset_t during;
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    sigdelset(&during, SIGINT);
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (Interrupted())
            return WaitResult::Interrupted;
        timespec span {};
        timespec* spanPointer = nullptr;
        if (timeout) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return WaitResult::TimedOut;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            span.tv_sec = static_cast<time_t>(ns / 1000000000);
            span.tv_nsec = static_cast<long>(ns % 1000000000);
            spanPointer = &span;
        }
        pollfd entry {fd, POLLIN, 0};
        const int ready = ppoll(&entry, 1, spanPointer, &during);
        if (ready > 0)
            return WaitResult::Ready;
        if (ready == 0)
            continue;  // the deadline is checked above
        if (errno != EINTR)
            throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
    }
}

}  // namespace cli

#include "Interrupt.h"

#include "Exception.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

struct sigaction gPrevious {};

extern "C" void OnInterrupt(int) { gInterrupted.store(true, std::memory_order_relaxed); }

// The watch's handler: counts and wakes the watch's thread (both safe in a signal handler).
std::atomic<unsigned> gWatchSignals{0};
std::atomic<int> gWatchFd{-1};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

extern "C" void OnWatchedInterrupt(int)
{
    const int saved = errno;
    gWatchSignals.fetch_add(1);
    const int fd = gWatchFd.load();
    const uint64_t one = 1;
    if (fd >= 0)
        [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
    errno = saved;
}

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

void ForgetInterrupt() { gInterrupted.store(false, std::memory_order_relaxed); }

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

InterruptWatch::InterruptWatch(std::function<void()> endNow) : FEndNow(std::move(endNow))
{
    // Kept back here, and so in every thread started from here on (the watch's own too): a
    // SIGINT sent to the process waits for the watch's signalfd. A thread that was there
    // before and lets it through runs the handler instead, which wakes the watch as well.
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_BLOCK, &set, &FPreviousMask);
    FSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    FInterruptFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FSignalFd < 0 || FInterruptFd < 0 || FWakeFd < 0) {
        const int error = errno;
        for (const int fd : {FSignalFd, FInterruptFd, FWakeFd})
            if (fd >= 0)
                close(fd);
        pthread_sigmask(SIG_SETMASK, &FPreviousMask, nullptr);
        throw Exception(std::string("Cannot watch for Ctrl-C: ") + std::strerror(error));
    }
    gWatchSignals.store(0);
    gWatchFd.store(FWakeFd);
    struct sigaction action {};
    action.sa_handler = OnWatchedInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the calls of the thread it runs on go on
    sigaction(SIGINT, nullptr, &FPrevious);
    // One started with SIGINT ignored (in the background by a shell) goes on ignoring it; as
    // it is kept back, the system still queues it for the signalfd, where it is dropped.
    FIgnored = FPrevious.sa_handler == SIG_IGN;
    if (!FIgnored)
        sigaction(SIGINT, &action, nullptr);
    FThread = std::thread([this] { Run(); });
}

InterruptWatch::~InterruptWatch()
{
    FQuit.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(FWakeFd, &one, sizeof one);
    FThread.join();
    // A SIGINT that came since is taken by our handler (a count nobody reads any more) before
    // the earlier handler comes back: it never ends the program behind our back.
    pthread_sigmask(SIG_SETMASK, &FPreviousMask, nullptr);
    sigaction(SIGINT, &FPrevious, nullptr);
    gWatchFd.store(-1);
    close(FWakeFd);
    close(FInterruptFd);
    close(FSignalFd);
}

void InterruptWatch::Listen(bool listening)
{
    std::lock_guard lock(FMutex);
    FListening = listening;
}

void InterruptWatch::Run()
{
    for (;;) {
        pollfd entries[2] = {{FSignalFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            return;  // cannot happen with valid descriptors; SIGINT then ends nothing early
        signalfd_siginfo info {};
        while (read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (!FIgnored)
                gWatchSignals.fetch_add(1);
        uint64_t count = 0;
        [[maybe_unused]] const auto read_ = read(FWakeFd, &count, sizeof count);
        if (FQuit.load())
            return;
        const unsigned signals = gWatchSignals.load();
        if (signals == 0)
            continue;
        bool listening = false;
        {
            std::lock_guard lock(FMutex);
            if (!FInterrupted.exchange(true)) {
                const uint64_t one = 1;
                [[maybe_unused]] const auto written = write(FInterruptFd, &one, sizeof one);
            }
            listening = FListening;
        }
        if (signals >= 2 || !listening)
            FEndNow();
    }
}

}  // namespace cli

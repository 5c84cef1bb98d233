// Ctrl-C for a command that also waits where it cannot look at a flag: the first SIGINT is
// left to a command that listens, else it ends the command at once, as the second always does.
#include "Interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return done();
}

bool Readable(int fd)
{
    pollfd entry {fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

TEST(InterruptWatchTest, TheFirstCtrlCGoesToAListeningCommandTheSecondEndsIt)
{
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    std::atomic<int> ended{0};
    {
        // The callback stands for the end of the process: here it only counts.
        cli::InterruptWatch watch([&] { ++ended; });
        watch.Listen(true);
        EXPECT_FALSE(Readable(watch.Fd()));
        kill(getpid(), SIGINT);  // as the terminal sends it: to the process, not a thread
        ASSERT_TRUE(Eventually([&] { return Readable(watch.Fd()); }));
        EXPECT_TRUE(watch.Interrupted());
        EXPECT_EQ(ended.load(), 0);
        kill(getpid(), SIGINT);
        EXPECT_TRUE(Eventually([&] { return ended.load() == 1; }));
    }
    {
        cli::InterruptWatch watch([&] { ++ended; });
        EXPECT_FALSE(watch.Interrupted()) << "each watch starts afresh";
        kill(getpid(), SIGINT);  // not listening: ends at once
        EXPECT_TRUE(Eventually([&] { return ended.load() == 2; }));
        EXPECT_TRUE(watch.Interrupted());
    }
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the earlier handler is back";
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGINT)) << "and SIGINT no longer kept back here";
}

// Started in the background by a shell, a command has SIGINT ignored, and keeps it so.
TEST(InterruptWatchTest, AnIgnoredCtrlCStaysIgnored)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    sigaction(SIGINT, &ignore, &before);
    std::atomic<int> ended{0};
    {
        cli::InterruptWatch watch([&] { ++ended; });
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(watch.Interrupted());
        EXPECT_EQ(ended.load(), 0);
    }
    struct sigaction after {};
    sigaction(SIGINT, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace

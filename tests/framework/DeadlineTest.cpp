// Waiting on one absolute deadline, and the timer slack of the thread that waits.
#include "Deadline.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

long Slack() { return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }

TEST(Deadline, SleepUntilEndsNoSoonerThanItsDeadlineAndAPassedOneAtOnce)
{
    const auto start = framework::DeadlineClock::now();
    framework::SleepUntil(start + 20ms);
    EXPECT_GE(framework::DeadlineClock::now() - start, 20ms);
    // Deadlines that have passed, the clock's epoch among them: no wait, no error.
    for (const auto at : {framework::DeadlineClock::now() - 1s, framework::DeadlineClock::time_point{}})
        framework::SleepUntil(at);
}

TEST(Deadline, TheMonotonicTimeOfAMomentIsThatMomentsTimeOnTheClock)
{
    const auto at = framework::DeadlineClock::time_point(123456789012ns);
    const timespec ts = framework::MonotonicTimespec(at);
    EXPECT_EQ(ts.tv_sec, 123);
    EXPECT_EQ(ts.tv_nsec, 456789012);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec mine = framework::MonotonicTimespec(framework::DeadlineClock::now());
    EXPECT_GE(mine.tv_sec * 1000000000LL + mine.tv_nsec, now.tv_sec * 1000000000LL + now.tv_nsec);
}

TEST(Deadline, SmallTimerSlackHoldsForItsLifeOnItsThreadAndPutsTheOldOneBack)
{
    std::thread([] {
        ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 50000UL, 0, 0, 0), 0);
        {
            const framework::SmallTimerSlack small;
            EXPECT_EQ(Slack(), framework::SmallTimerSlack::kSlack.count());
            {
                const framework::SmallTimerSlack nested;  // already small: left as it is
                EXPECT_EQ(Slack(), framework::SmallTimerSlack::kSlack.count());
            }
            EXPECT_EQ(Slack(), framework::SmallTimerSlack::kSlack.count());
        }
        EXPECT_EQ(Slack(), 50000);
        // A thread whose slack is smaller still keeps its own.
        ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 200UL, 0, 0, 0), 0);
        {
            const framework::SmallTimerSlack small;
            EXPECT_EQ(Slack(), 200);
        }
        EXPECT_EQ(Slack(), 200);
    }).join();
}

}  // namespace

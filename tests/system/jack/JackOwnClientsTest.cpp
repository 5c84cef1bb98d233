// Which JACK client names are a Patchloft's: "Patchloft-<pid>" of a process that runs, exactly.
#include "JackOwnClients.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace mmsys;

namespace {

// The ID of a process that has ended (a child, waited for).
pid_t EndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(JackOwnClients, OnlyOurNameWithTheIdOfARunningProcessIsOurs)
{
    const std::string self = std::to_string(getpid());
    EXPECT_EQ(OwnClientName(), "Patchloft-" + self);
    struct Case {
        std::string name;
        bool own;
    } cases[] = {
        {OwnClientName(), true},
        {"Patchloft-" + std::to_string(getppid()), true},  // another process of ours would be so
        {"Patchloft", false},                              // anyone's
        {"Patchloft-01", false},                           // jackd2's rename of a second "Patchloft"
        {"Patchloft-" + std::to_string(EndedProcess()), false},
        {"Patchloft-" + self + "x", false},
        {"Patchloft-" + self + "-01", false},
        {"patchloft-" + self, false},
        {"My Patchloft-" + self, false},
        {"Patchloft-", false},
        {"Patchloft--1", false},
        {"Patchloft-99999999999999999999", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOwnClientName(c.name), c.own) << c.name;
}

}  // namespace

// The JACK fixtures themselves, sender to receiver through a real server: what the other
// system tests rely on when they read what arrived.
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace patchloft::test;
using namespace std::chrono_literals;

namespace {

class JackFixtures : public JackTest {};

TEST_F(JackFixtures, SenderPiecesAreJoinedByTheReceiverInOrder)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    JackTestSender tx(UniqueClientName("tx"), 100);
    tx.ConnectTo(rx.PortName());
    EXPECT_EQ(JackConnections(tx.PortName()), std::vector<std::string>{rx.PortName()});

    const std::vector<std::vector<uint8_t>> sent = {{0x90, 0x3C, 0x64}, support::SysEx(10), support::SysEx(1000, 3), {0xC0, 0x05}, support::SysEx(250, 9)};
    for (const auto& m : sent)
        tx.Send(m);
    ASSERT_TRUE(tx.WaitSent(5s));
    ASSERT_TRUE(rx.WaitFor(sent.size(), 5s)) << rx.Messages().size() << " messages, " << rx.Events().size()
                                             << " events, " << rx.Lost() << " lost";
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].bytes, sent[i]) << "message " << i;
        EXPECT_TRUE(got[i].complete);
    }
    EXPECT_EQ(got[2].pieces, 10u);
    EXPECT_GT(got[2].endUs, got[2].startUs);  // one piece per cycle
    EXPECT_EQ(rx.Lost(), 0u);
}

TEST_F(JackFixtures, ReceiverMarksACutOffSysEx)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    JackTestSender tx(UniqueClientName("tx"));
    tx.ConnectTo(rx.PortName());
    tx.Send({0xF0, 0x01, 0x02});  // no F7: cut off by the next F0
    tx.Send(support::SysEx(5));
    ASSERT_TRUE(rx.WaitFor(2, 5s));
    const auto got = rx.Messages();
    EXPECT_FALSE(got[0].complete);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0xF0, 0x01, 0x02}));
    EXPECT_TRUE(got[1].complete);
    EXPECT_EQ(got[1].bytes, support::SysEx(5));
}

TEST_F(JackFixtures, ClosedClientsPortIsGone)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    JackTestSender tx(UniqueClientName("tx"));
    tx.ConnectTo(rx.PortName());
    rx.Close();
    EXPECT_TRUE(JackConnections(tx.PortName()).empty());
    EXPECT_THROW(tx.ConnectTo(rx.PortName()), std::runtime_error);
}

// On a server a group of tests shares, a test that stops, pauses or resumes it fails, and the
// server goes on for the tests after it.
TEST_F(JackFixtures, ASharedServerIsNeitherStoppedNorStalledByATest)
{
    if (!FServer.Shared())
        GTEST_SKIP() << "this run gives the test a server of its own";
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter intercept(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        FServer.Stop();
        FServer.StopKeepingName();
        FServer.Pause();
        FServer.Resume();
    }
    ASSERT_EQ(failures.size(), 4);
    for (int i = 0; i < failures.size(); ++i)
        EXPECT_THAT(failures.GetTestPartResult(i).message(), testing::HasSubstr("a group of tests shares"));
    EXPECT_TRUE(FServer.Running());
    JackTestReceiver rx(UniqueClientName("rx"));
    JackTestSender tx(UniqueClientName("tx"));
    tx.ConnectTo(rx.PortName());
    tx.Send({0x90, 0x3C, 0x40});
    ASSERT_TRUE(rx.WaitFor(1, 5s)) << FServer.Output();
}

int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The keeper of a shared server: start leaves a server running that a JackServer takes under
// the name it wrote; stop ends the keeper and removes its folder.
TEST(SharedJackServer, StartLeavesAServerToTakeAndStopEndsIt)
{
    if (CurrentServerKind() != JackServerKind::Jackd || !JackdInstalled())
        GTEST_SKIP() << "the shared server is a jackd";
    const support::TempDir dir("patchloft-shared");
    const std::string folder = dir / "server";
    const std::string program = PATCHLOFT_SHARED_JACK_SERVER;
    ASSERT_EQ(RunCommand("'" + program + "' start '" + folder + "'"), 0);
    if (std::string why; std::getline(std::ifstream(folder + "/own"), why)) {
        RunCommand("'" + program + "' stop '" + folder + "'");
        GTEST_SKIP() << "no shared server can start here now (other test runs hold its slots): " << why;
    }
    std::string name;
    long keeper = 0;
    std::getline(std::ifstream(folder + "/name"), name);
    std::ifstream(folder + "/pid") >> keeper;
    ASSERT_GT(keeper, 1);
    EXPECT_TRUE(ProcessRunning(static_cast<pid_t>(keeper)));
    {
        setenv("PATCHLOFT_TEST_JACK_SHARED", folder.c_str(), 1);
        JackServer server;
        const auto taken = server.Start();
        unsetenv("PATCHLOFT_TEST_JACK_SHARED");
        ASSERT_TRUE(taken);
        EXPECT_TRUE(server.Shared());
        EXPECT_EQ(server.Name(), name);
        JackTestReceiver rx(UniqueClientName("rx"));  // throws where the server takes no client
    }
    ASSERT_EQ(RunCommand("'" + program + "' stop '" + folder + "'"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(ProcessRunning(static_cast<pid_t>(keeper)));
}

}  // namespace

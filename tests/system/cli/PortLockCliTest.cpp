// One Patchloft at a time on a port, across processes: the real program twice over a JACK
// server of the test's own (whose name keeps its locks apart from other tests'), whatever the
// environment each program starts in.
#include "CliProcess.h"
#include "JackFixtures.h"
#include "PortLocks.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

using testing::HasSubstr;
using testing::MatchesRegex;

namespace patchloft::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class PortLockCliTest : public JackTest {
protected:
    // A file of `count` small SysEx messages: 15 ms after each makes it last a while.
    std::string LongFile(size_t count, Bytes& all) const
    {
        for (size_t i = 0; i < count; ++i) {
            const Bytes m = support::SysEx(24, static_cast<uint8_t>(i));
            all.insert(all.end(), m.begin(), m.end());
        }
        return dir.Write("long.syx", all);
    }

    support::TempDir dir{"patchloft-cli-lock"};
};

// Two sends to one port once mixed their messages. Now the second fails at once, naming the
// port and the first; the first arrives whole and in order; another port is free meanwhile;
// and once the first has ended, the port is free again and no lock file is left.
TEST_F(PortLockCliTest, ASecondSendToAPortInUseFailsNamingTheHolder)
{
    const std::string client = UniqueClientName("lockrx");
    JackTestReceiver rx(client);
    const std::string otherClient = UniqueClientName("otherrx");
    JackTestReceiver other(otherClient);
    Bytes all;
    const std::string file = LongFile(80, all);  // 80 x (15 ms + 24 x 320 us): about 2 s

    CliProcess first({"send", "--port", client, file});
    const std::string holder = support::WaitForPortLockHolder(rx.PortName(), std::chrono::seconds(10));
    ASSERT_THAT(holder, MatchesRegex("patchloft-cli \\(pid [0-9]+\\)"));

    const CliResult second = RunCli({"send", "--port", client, file});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.err, "patchloft-cli: " + rx.PortName() + " is in use by " + holder + "\n");
    const CliResult store = RunCli({"send", "--port", client, "--preset", "3", "--controller", "bcr"});
    EXPECT_EQ(store.code, 1);
    EXPECT_THAT(store.err, HasSubstr(" is in use by " + holder));

    const CliResult elsewhere = RunCli({"send", "--port", otherClient, file});
    EXPECT_EQ(elsewhere.code, 0) << elsewhere.err;

    const CliResult firstRun = first.Wait(std::chrono::seconds(30));
    EXPECT_EQ(firstRun.code, 0) << firstRun.err;
    const auto expected = support::CutAtF7(all);
    ASSERT_TRUE(rx.WaitFor(expected.size(), std::chrono::seconds(5)));
    EXPECT_FALSE(rx.WaitFor(expected.size() + 1, std::chrono::milliseconds(300))) << "nothing of the second";
    EXPECT_EQ(BytesOf(rx.Messages()), expected);
    ASSERT_TRUE(other.WaitFor(expected.size(), std::chrono::seconds(5)));
    EXPECT_EQ(BytesOf(other.Messages()), expected);
    EXPECT_FALSE(support::PortLockHeld(rx.PortName()));

    rx.Clear();
    const CliResult after = RunCli({"send", "--port", client, "--preset", "3", "--controller", "bcr"});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_TRUE(rx.WaitFor(3, std::chrono::seconds(5)));
    EXPECT_FALSE(support::PortLockHeld(rx.PortName()));
}

// A holder that is killed cannot give its lock back by itself: the system does, and the next
// send goes through at once.
TEST_F(PortLockCliTest, AKilledHolderLeavesThePortFree)
{
    const std::string client = UniqueClientName("lockrx");
    JackTestReceiver rx(client);
    Bytes all;
    const std::string file = LongFile(200, all);
    auto first = std::make_unique<CliProcess>(std::vector<std::string>{"send", "--port", client, file});
    ASSERT_FALSE(support::WaitForPortLockHolder(rx.PortName(), std::chrono::seconds(10)).empty());
    first.reset();  // SIGKILL

    const CliResult next = RunCli({"send", "--port", client, "--preset", "7", "--controller", "bcf"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_FALSE(support::PortLockHeld(rx.PortName())) << "nothing of the killed one's lock is left";
}

// Two sends from different environments (a cron job, su, env -u XDG_RUNTIME_DIR) once both
// took the port and mixed their bytes: the second is refused whatever its runtime folder.
TEST_F(PortLockCliTest, ASecondSendFromAnotherEnvironmentIsRefusedAllTheSame)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> first;
        std::map<std::string, std::string> second;  // an empty value removes the variable
    };
    const fs::path one = dir.Path() / "run-one";
    const fs::path two = dir.Path() / "run-two";
    for (const auto& folder : {one, two}) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    const std::vector<Case> cases = {
        {"two runtime folders", {{"XDG_RUNTIME_DIR", one.string()}}, {{"XDG_RUNTIME_DIR", two.string()}}},
        {"a runtime folder and none", {{"XDG_RUNTIME_DIR", one.string()}}, {{"XDG_RUNTIME_DIR", ""}}},
        {"none and another temporary folder and home",
         {{"XDG_RUNTIME_DIR", ""}},
         {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", two.string()}, {"HOME", two.string()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string client = UniqueClientName("envrx");
        JackTestReceiver rx(client);
        Bytes all;
        const std::string file = LongFile(200, all);
        CliProcess first({"send", "--port", client, file}, c.first);
        const std::string holder = support::WaitForPortLockHolder(rx.PortName(), std::chrono::seconds(10));
        ASSERT_THAT(holder, MatchesRegex("patchloft-cli \\(pid [0-9]+\\)"));

        const CliResult second = RunCli({"send", "--port", client, "--preset", "3", "--controller", "bcr"}, c.second);
        EXPECT_EQ(second.code, 1) << second.err;
        EXPECT_EQ(second.err, "patchloft-cli: " + rx.PortName() + " is in use by " + holder + "\n");
    }
}

// Receiving holds the input port the same way; the sender's own output is another lock.
TEST_F(PortLockCliTest, ASecondReceiveFromOneSourceFailsNamingTheHolder)
{
    const std::string client = UniqueClientName("locktx");
    JackTestSender tx(client);
    CliProcess first({"receive", "--port", client, "--timeout", "0", (dir.Path() / "first.syx").string()});
    const std::string holder = support::WaitForPortLockHolder(tx.PortName(), std::chrono::seconds(10));
    ASSERT_THAT(holder, MatchesRegex("patchloft-cli \\(pid [0-9]+\\)"));

    const CliResult second = RunCli({"receive", "--port", client, "--timeout", "1", (dir.Path() / "second.syx").string()});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.err, "patchloft-cli: " + tx.PortName() + " is in use by " + holder + "\n");

    first.Interrupt();
    const CliResult firstRun = first.Wait(std::chrono::seconds(10));
    EXPECT_EQ(firstRun.code, 130) << firstRun.err;
    EXPECT_FALSE(support::PortLockHeld(tx.PortName()));
}

}  // namespace
}  // namespace patchloft::test

// The real program against a JACK server that does not answer, a JACK open lock that another
// process holds, and a server stopped in the middle of a send: every wait has a bound, and a
// failure is told when it is found. Each test's program uses a lock file of the test's own
// (PATCHLOFT_JACK_OPEN_LOCK), so that no other test's open waits for the lock held here.
#include "CliProcess.h"
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

using testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace patchloft::test {
namespace {

const char kNoAnswer[] = "JACK: the server does not answer (it may be stopped or hung): its ports are not listed\n";

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

size_t BytesArrived(const JackTestReceiver& rx)
{
    size_t n = 0;
    for (const auto& e : rx.Events())
        n += e.bytes.size();
    return n;
}

class JackWaitsCli : public JackTest {
protected:
    // A lock of the test's own, waited for as long as a user's program waits for the real one.
    std::map<std::string, std::string> OwnLock() const
    {
        return {{"PATCHLOFT_JACK_OPEN_LOCK", LockPath()}, {"PATCHLOFT_JACK_OPEN_LOCK_WAIT_MS", ""}};
    }
    std::string LockPath() const { return (dir.Path() / "jack-open.lock").string(); }

    support::TempDir dir{"patchloft-cli-jack-waits"};
};

TEST_F(JackWaitsCli, TwoCommandsStartedTogetherAgainstAStoppedServerBothEndSoonAndListTheOtherSystems)
{
    FServer.Pause();
    const auto begin = Clock::now();
    CliProcess first({"ports"}, OwnLock());
    CliProcess second({"ports"}, OwnLock());
    const CliResult a = first.Wait(30s);
    const CliResult b = second.Wait(30s);
    const auto took = Clock::now() - begin;
    FServer.Resume();
    const bool alsa = access("/dev/snd/seq", F_OK) == 0;
    for (const CliResult* r : {&a, &b}) {
        EXPECT_EQ(r->code, 0) << r->err;
        EXPECT_EQ(Count(r->err, kNoAnswer), 1u) << r->err;
        if (!alsa) {
            EXPECT_EQ(r->out, "0\tPatchloft Monitor\n") << "without another system, the monitor";
        }
    }
    // About 3 s for the one that opens first, 2 s more for the lock for the other.
    EXPECT_LT(took, 15s) << "a command waited for the stopped server";
}

TEST_F(JackWaitsCli, AHeldOpenLockIsWaitedForAFewSecondsThenTheCommandGoesOnAndSaysSoOnce)
{
    JackTestReceiver rx(UniqueClientName("clirx"));
    const int held = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string told = "JACK: the lock " + LockPath() + " has been held by another process for 2 s; opening without it\n";
    const auto file = dir.Write("one.syx", support::SysEx(30, 4));

    const CliResult ports = RunCli({"ports"}, OwnLock(), 20s);
    EXPECT_EQ(ports.code, 0) << ports.err;
    EXPECT_THAT(ports.out, testing::ContainsRegex("(^|\n)[0-9]+\t" + rx.PortName() + "\n"));
    EXPECT_EQ(ports.err, told);

    const auto begin = Clock::now();
    const CliResult send = RunCli({"send", "--port", rx.PortName(), file}, OwnLock(), 20s);
    EXPECT_GE(Clock::now() - begin, 1900ms) << "the lock was not waited for";
    EXPECT_EQ(send.code, 0) << send.err;
    EXPECT_EQ(send.err, told);
    ASSERT_TRUE(rx.WaitFor(1, 5s));
    EXPECT_EQ(rx.Messages()[0].bytes, support::SysEx(30, 4));
    close(held);

    // Once it is free, it is taken and nothing is said.
    const CliResult free = RunCli({"ports"}, OwnLock(), 20s);
    EXPECT_EQ(free.code, 0);
    EXPECT_EQ(free.err, "");
}

TEST_F(JackWaitsCli, AServerStoppedDuringASendFailsItWhileStillStoppedAndNothingMoreOfItArrives)
{
    JackTestReceiver rx(UniqueClientName("clirx"));
    const auto bytes = support::SysEx(70000);  // 22 s on a cable
    const auto file = dir.Write("long.syx", bytes);
    CliProcess send({"send", "--port", rx.PortName(), file}, OwnLock());
    // Paused once the program has sent a part of the message.
    const auto until = Clock::now() + 10s;
    while (BytesArrived(rx) < 2000 && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(BytesArrived(rx), 2000u) << "the send did not start";
    // Stopped for 4 s, as one stops it by hand.
    FServer.Pause();
    const size_t atPause = BytesArrived(rx);
    std::atomic<size_t> atResume{0};
    std::atomic<Clock::rep> resumed{0};
    std::thread resumer([&] {
        std::this_thread::sleep_for(4s);
        atResume = BytesArrived(rx);
        resumed = Clock::now().time_since_epoch().count();
        FServer.Resume();
    });
    const CliResult r = send.Wait(40s);
    const auto ended = Clock::now().time_since_epoch().count();
    resumer.join();
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("JACK: the server stopped running its cycles"));
    // The program told the failure and ended while the server was still stopped ...
    EXPECT_LT(ended, resumed.load()) << "the failure was told only after the server ran again";
    // ... and what it had queued does not follow once the server runs again.
    std::this_thread::sleep_for(1500ms);
    const size_t after = BytesArrived(rx);
    EXPECT_LE(after, atResume + 512) << "more than the last cycle's piece arrived after the failure";
    EXPECT_LE(atResume.load(), atPause + 512);
    EXPECT_LT(after, bytes.size());
    EXPECT_TRUE(rx.Messages().empty()) << "the failed message arrived whole";
}

// A server stopped (SIGSTOP) while the ports are open: each command ends with its own error
// and exit status within the bound of the requests to the server, and the first Ctrl-C ends
// it; the ports of a server that does not answer are given up.
TEST_F(JackWaitsCli, AServerStoppedWhileThePortsAreOpenHoldsNoCommand)
{
    JackTestReceiver rx(UniqueClientName("clirx"));
    JackTestSender tx(UniqueClientName("clitx"));
    const std::string bcl = dir.Write("rev.syx", std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72,
                                                  0x65, 0x76, 0x20, 0x52, 0x31, 0xF7});  // "$rev R1"
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool interrupt;
        int code;
        std::string err;  // a part of what it says
    };
    const std::vector<Case> cases = {
        {"identify", {"identify", "--port", rx.PortName(), "--input", tx.PortName(), "--timeout", "2"}, false, 1,
         "no controller answered on " + rx.PortName() + " within 2 s (listening on " + tx.PortName() + ")"},
        {"receive", {"receive", "--port", tx.PortName(), "--timeout", "2", (dir.Path() / "got.syx").string()}, false,
         0, "Received 0 messages (0 bytes) from " + tx.PortName()},
        {"backup", {"backup", "--port", rx.PortName(), "--input", tx.PortName(), "--preset", "1",
                    (dir.Path() / "backup.syx").string()},
         false, 1, "patchloft-cli: "},
        {"send --handshake", {"send", "--handshake", "--port", rx.PortName(), "--input", tx.PortName(), bcl}, false, 1,
         "patchloft-cli: "},
        {"identify and Ctrl-C", {"identify", "--port", rx.PortName(), "--input", tx.PortName(), "--timeout", "60"},
         true, 130, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rx.Clear();
        CliProcess process(c.args, OwnLock());
        // Stopped once the command's ports are connected and, for a command that asks the unit
        // something, once that has arrived: stopped before it, the command ends on the failed
        // send instead, a text of its own but not the one this case is about.
        const auto until = Clock::now() + 10s;
        while (JackConnections(tx.PortName()).empty() && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(JackConnections(tx.PortName()).empty()) << "the command did not connect";
        if (c.args.front() != "receive") {
            ASSERT_TRUE(rx.WaitFor(1, 10000ms)) << "the command sent nothing to the unit";
        }
        FServer.Pause();
        const auto begin = Clock::now();
        if (c.interrupt) {
            std::this_thread::sleep_for(300ms);
            process.Interrupt();
        }
        const CliResult r = process.Wait(30s);
        const auto took = Clock::now() - begin;
        FServer.Resume();
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, HasSubstr(c.err));
        // Its own wait; a send that finds the server stopped (2 s) and a request to it that is
        // given up (2 s); a margin.
        EXPECT_LT(took, c.interrupt ? 7s : 10s) << r.out << r.err;
        // The server runs on with what it was asked meanwhile; the next command finds it.
        std::this_thread::sleep_for(500ms);
    }
}

}  // namespace
}  // namespace patchloft::test

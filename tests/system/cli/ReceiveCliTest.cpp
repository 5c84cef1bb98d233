// patchloft-cli receive as a child process over a JACK server of the test's own: a source or
// a server that goes in the middle of a SysEx, Ctrl-C wherever the command waits, and what
// FILE may be (a FIFO, a symbolic link, "-" for standard output).
#include "CliProcess.h"
#include "JackFixtures.h"
#include "TemporaryFile.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace patchloft::test {
namespace {

using Bytes = std::vector<uint8_t>;

// "Did not hang": the command ends well within this, although it needs far less.
constexpr auto kEndsWithin = 5s;
// Long enough for what a JACK client sent to have reached the program (a cycle is 5.3 ms).
constexpr auto kArrived = 500ms;

class JackReceiveTest : public JackTest {
protected:
    // The process id of this process's one child (the program), 0 when none is found.
    static pid_t Child()
    {
        pid_t found = 0;
        DIR* proc = opendir("/proc");
        if (proc == nullptr)
            return 0;
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0 && std::atoi(line.c_str() + 5) == getpid())
                    found = pid;
        }
        closedir(proc);
        return found;
    }

    // True once the program's main thread sits in the system call `number`; false after 10 s.
    static bool WaitInSystemCall(long number)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const pid_t pid = Child()) {
                std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
                long current = -1;
                if (call >> current && current == number)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // True once the program catches SIGINT (a handler of its own is set); false after 10 s.
    static bool WaitCatchingInterrupt()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const pid_t pid = Child()) {
                std::ifstream status("/proc/" + std::to_string(pid) + "/status");
                std::string line;
                while (std::getline(status, line))
                    if (line.rfind("SigCgt:", 0) == 0 && ((std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1))
                        return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static Bytes Joined(const std::vector<Bytes>& parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    support::TempDir dir{"patchloft-receive-jack"};
};

// With no timeout, a SysEx that the going source or server leaves open must not keep the
// command waiting: the broken message is dropped, and the command fails with the cause.
TEST_F(JackReceiveTest, ASourceOrServerGoneInTheMiddleOfASysExEndsItAtOnce)
{
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<JackTestSender>&, JackServer&)> end;
        std::function<std::string(const std::string& port)> text;
        std::map<std::string, std::string> environment;
    };
    // After the server has gone, the backend keeps its dead client (libjack's close could
    // block for good), so libjack's thread of it, ended, is never joined: ThreadSanitizer
    // would end the program with a report of that at exit.
    const char* sanitizer = std::getenv("TSAN_OPTIONS");
    const std::string keptThread = std::string(sanitizer != nullptr ? sanitizer : "") + ":report_thread_leaks=0";
    const std::vector<Case> cases = {
        {"the sending client ends", [](auto& tx, JackServer&) { tx.reset(); },
         [](const std::string& port) { return "JACK: the port " + port + " is no longer connected"; }, {}},
        {"the server shuts down", [](auto&, JackServer& server) { server.Stop(); },
         [](const std::string&) { return std::string("JACK: the server has shut down"); },
         {{"TSAN_OPTIONS", keptThread}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string client = UniqueClientName("rxtx");
        auto tx = std::make_unique<JackTestSender>(client);
        const std::string port = tx->PortName();
        const auto path = dir.Path() / "got.syx";
        std::filesystem::remove(path);
        const auto receiving = StartReceive({"--port", client, "--timeout", "0", path.string()}, c.environment);
        CliProcess& process = *receiving;
        ASSERT_TRUE(WaitListening(process)) << "the program did not listen to " << port << "\n" << process.Err();

        const Bytes whole = {0xF0, 0x7D, 0x33, 0xF7};
        tx->Send(whole);
        ASSERT_TRUE(process.WaitForOutputLines(1, 20s)) << "the message is shown as it comes";
        tx->Send({0xF0, 0x11, 0x22});  // no F7: open when the source or the server goes
        ASSERT_TRUE(tx->WaitSent(20s));
        std::this_thread::sleep_for(kArrived);
        c.end(tx, FServer);
        const CliResult run = process.Wait(kEndsWithin);
        EXPECT_EQ(run.code, 1) << "-1: it did not end\n" << run.out << run.err;
        EXPECT_EQ(support::TempDir::Read(path), whole) << "what came before is on disk, the broken one is not";
        EXPECT_THAT(run.out, HasSubstr("Received 1 message (4 bytes) from "));
        EXPECT_THAT(run.out, HasSubstr("; 1 broken message dropped by the port\n"));
        EXPECT_THAT(run.err, HasSubstr("failed: " + c.text(port) + "\n"));
    }
}

TEST_F(JackReceiveTest, CtrlCInTheMiddleOfASysExKeepsOnlyTheWholeMessages)
{
    const std::string client = UniqueClientName("rxtx");
    JackTestSender tx(client);
    const auto path = dir.Path() / "got.syx";
    const auto receiving = StartReceive({"--port", client, "--timeout", "0", path.string()});
    CliProcess& process = *receiving;
    ASSERT_TRUE(WaitListening(process)) << "the program did not listen to " << tx.PortName() << "\n" << process.Err();

    const std::vector<Bytes> whole = {{0xF0, 0x7D, 0x01, 0xF7}, support::SysEx(3000, 4)};
    for (const auto& m : whole)
        tx.Send(m);
    ASSERT_TRUE(process.WaitForOutputLines(2, 20s));
    tx.Send({0xF0, 0x11, 0x22, 0x33});
    ASSERT_TRUE(tx.WaitSent(20s));
    std::this_thread::sleep_for(kArrived);
    process.Interrupt();
    const CliResult run = process.Wait(kEndsWithin);
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_EQ(support::TempDir::Read(path), Joined(whole));
    EXPECT_THAT(run.out, HasSubstr("Received 2 messages (3004 bytes) from " + client +
                                   ":out into " + path.string() + "; a message with no F7 yet (4 bytes) is left out\n"));
}

// Where the command waits on something other than its input, the first Ctrl-C ends it at once.
TEST_F(JackReceiveTest, CtrlCEndsItWhereItWaitsOnSomethingElse)
{
    const std::string client = UniqueClientName("rxtx");
    JackTestSender tx(client);

    {
        SCOPED_TRACE("a FIFO that nobody reads");
        const auto fifo = dir.Path() / "nobody.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        CliProcess process({"receive", "--port", client, "--force", "--timeout", "0", fifo.string()});
        ASSERT_TRUE(WaitInSystemCall(SYS_openat)) << "the program does not wait in opening the FIFO";
        process.Interrupt();
        const CliResult run = process.Wait(kEndsWithin);
        EXPECT_EQ(run.code, 130) << run.out << run.err;
        EXPECT_EQ(run.err, "patchloft-cli: stopped by Ctrl-C while opening " + fifo.string() + "\n");
        EXPECT_TRUE(JackConnections(tx.PortName()).empty()) << "no port was opened";
        EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo) << "the FIFO stays";
    }
    {
        SCOPED_TRACE("a FIFO whose reader reads nothing, full");
        const auto fifo = dir.Path() / "full.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        JackTestSender fast(UniqueClientName("rxfast"), JackTestSender::kMaxPiece);
        const auto receiving = StartReceive({"--port", fast.PortName(), "--force", "--timeout", "0", fifo.string()});
        CliProcess& process = *receiving;
        ASSERT_TRUE(WaitListening(process)) << process.Err();
        // 100 kB: more than the pipe holds.
        std::vector<Bytes> messages;
        for (uint8_t i = 0; i < 20; ++i) {
            messages.push_back(support::SysEx(5000, i));
            fast.Send(messages.back());
        }
        ASSERT_TRUE(process.WaitForOutputLines(messages.size(), 20s)) << "each message is shown as it comes";
        process.Interrupt();
        const CliResult run = process.Wait(kEndsWithin);
        EXPECT_EQ(run.code, 130) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("Received 20 messages (100000 bytes) from "));
        EXPECT_THAT(run.err, testing::MatchesRegex("Receiving from " + fast.PortName() + " into " + fifo.string() +
                                                   "; Ctrl-C ends\n"
                                                   "patchloft-cli: stopped by Ctrl-C while " + fifo.string() +
                                                   " took no more; [0-9]+ messages were not written\n"));
        // The reader finds the beginning of what came, in order.
        Bytes read;
        uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            read.insert(read.end(), buffer, buffer + n);
        close(reader);
        const Bytes all = Joined(messages);
        EXPECT_GE(read.size(), 4096u);
        EXPECT_EQ(read.size() % 5000, 0u) << read.size() << " bytes: the reader got a part of a message";
        ASSERT_LT(read.size(), all.size());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), all.begin()));
    }
    {
        SCOPED_TRACE("the lock around opening a JACK client, held by another");
        // A lock of the test's own, which the program waits for as long as it takes here.
        const auto lockPath = dir.Path() / "jack-open.lock";
        const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        ASSERT_GE(lock, 0) << std::strerror(errno);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const auto path = dir.Path() / "locked.syx";
        CliProcess process({"receive", "--port", client, "--timeout", "0", path.string()},
                           {{"PATCHLOFT_JACK_OPEN_LOCK", lockPath.string()}, {"PATCHLOFT_JACK_OPEN_LOCK_WAIT_MS", "600000"}});
        const bool catching = WaitCatchingInterrupt();
        std::this_thread::sleep_for(kArrived);  // on its way into the wait for the lock
        process.Interrupt();
        const CliResult run = process.Wait(kEndsWithin);
        close(lock);
        ASSERT_TRUE(catching);
        EXPECT_EQ(run.code, 130) << run.out << run.err;
        EXPECT_EQ(run.err, "patchloft-cli: stopped by Ctrl-C while waiting for the MIDI system\n");
        EXPECT_FALSE(std::filesystem::exists(path)) << "no file is made before the port is chosen";
    }
    {
        SCOPED_TRACE("a server that does not answer");
        FServer.Pause();
        const auto path = dir.Path() / "paused.syx";
        CliProcess process({"receive", "--port", client, "--timeout", "0", path.string()});
        const bool catching = WaitCatchingInterrupt();
        std::this_thread::sleep_for(kArrived);  // on its way into the server's client list
        process.Interrupt();
        const CliResult run = process.Wait(kEndsWithin);
        FServer.Resume();
        ASSERT_TRUE(catching);
        EXPECT_EQ(run.code, 130) << run.out << run.err;
        EXPECT_EQ(run.err, "patchloft-cli: stopped by Ctrl-C while waiting for the MIDI system\n");
    }
}

// The first Ctrl-C ends the wait for input; the port then closes against a server that has
// stopped answering, and the second Ctrl-C ends the command at once, whole messages on disk.
TEST_F(JackReceiveTest, ASecondCtrlCEndsItAtOnce)
{
    const std::string client = UniqueClientName("rxtx");
    JackTestSender tx(client);
    const auto path = dir.Path() / "got.syx";
    const auto receiving = StartReceive({"--port", client, "--timeout", "0", path.string()});
    CliProcess& process = *receiving;
    ASSERT_TRUE(WaitListening(process)) << process.Err();
    const Bytes whole = {0xF0, 0x7D, 0x02, 0xF7};
    tx.Send(whole);
    ASSERT_TRUE(process.WaitForOutputLines(1, 20s));
    FServer.Pause();
    process.Interrupt();
    std::this_thread::sleep_for(kArrived);
    process.Interrupt();
    const CliResult run = process.Wait(kEndsWithin);
    FServer.Resume();
    EXPECT_EQ(run.code, 130) << run.out << run.err;
    EXPECT_EQ(run.err, "Receiving from " + tx.PortName() + " into " + path.string() +
                           "; Ctrl-C ends\npatchloft-cli: stopped by Ctrl-C while closing the input port\n");
    EXPECT_EQ(support::TempDir::Read(path), whole);
}

// A pipe that nobody reads while the messages come (a FIFO here, standard output into a pipe
// alike): Ctrl-C leaves its reader whole messages only, however long they are.
TEST_F(JackReceiveTest, CtrlCLeavesWholeMessagesInAPipe)
{
    const auto fifo = dir.Path() / "slow.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    JackTestSender fast(UniqueClientName("rxfast"), JackTestSender::kMaxPiece);
    const auto receiving = StartReceive({"--port", fast.PortName(), "--force", "--timeout", "0", fifo.string()});
    CliProcess& process = *receiving;
    ASSERT_TRUE(WaitListening(process)) << process.Err();
    std::vector<Bytes> messages;
    for (uint8_t i = 0; i < 6; ++i) {  // 120 kB: more than the pipe holds
        messages.push_back(support::SysEx(20000, i));
        fast.Send(messages.back());
    }
    ASSERT_TRUE(process.WaitForOutputLines(messages.size(), 20s));
    process.Interrupt();
    const CliResult run = process.Wait(kEndsWithin);
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Received 6 messages (120000 bytes) from "));
    Bytes read;
    uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.insert(read.end(), buffer, buffer + n);
    close(reader);
    EXPECT_GT(read.size(), 0u);
    EXPECT_EQ(read.size() % 20000, 0u) << read.size() << " bytes: the reader got a part of a message";
    const Bytes all = Joined(messages);
    ASSERT_LE(read.size(), all.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), all.begin()));
}

// Killed in the middle, receive leaves no FILE behind (nor an empty one that would block the next
// run), and nothing beside it: its temporary file has no name until it is put into place. Where a
// file system makes it a hidden named one instead, the next run for the same FILE removes such a
// one whose writer has gone, and leaves those of a writer still there or of another machine.
TEST_F(JackReceiveTest, KilledItLeavesNoFile)
{
    const std::string client = UniqueClientName("rxtx");
    JackTestSender tx(client);
    const auto path = dir.Path() / "killed.syx";
    pid_t killed = 0;
    {
        const auto receiving = StartReceive({"--port", client, "--timeout", "0", path.string()});
        CliProcess& process = *receiving;
        ASSERT_TRUE(WaitListening(process)) << process.Err();
        tx.Send({0xF0, 0x7D, 0x03, 0xF7});
        ASSERT_TRUE(process.WaitForOutputLines(1, 20s));
        killed = Child();
        ASSERT_GT(killed, 0);
        ASSERT_EQ(kill(killed, SIGKILL), 0);
        EXPECT_EQ(process.Wait(kEndsWithin).code, 128 + SIGKILL);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a temporary file was left beside FILE";

    // What the killed process would have left with a named temporary file, and others.
    const std::string stale = cli::TemporaryFile::NameFor(path.string(), killed, 0x1234abcd);
    const std::string live = cli::TemporaryFile::NameFor(path.string(), getpid(), 0x1234abcd);
    std::string elsewhere = stale;  // the same process id on another machine: its host mark turned over
    const size_t host = elsewhere.size() - std::string("-1234abcd.part").size() - 8;
    for (size_t i = host; i < host + 8; ++i)
        elsewhere[i] = "fedcba9876543210"[std::string("0123456789abcdef").find(elsewhere[i])];
    const std::string unrelated = (dir.Path() / ".killed.syx.notes.part").string();
    for (const std::string& name : {stale, live, elsewhere, unrelated})
        dir.Write(std::filesystem::path(name).filename().string(), Bytes{0xF0, 0x7D, 0x01});
    const CliResult again = RunCli({"receive", "--port", client, "--timeout", "0.3", path.string()}, {}, 20s);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(stale)) << "the gone writer's temporary file stays";
    EXPECT_TRUE(std::filesystem::exists(live)) << "a running writer's temporary file was removed";
    EXPECT_TRUE(std::filesystem::exists(elsewhere)) << "another machine's temporary file was removed";
    EXPECT_TRUE(std::filesystem::exists(unrelated)) << "a file of another kind was removed";
}

TEST_F(JackReceiveTest, ASymbolicLinkAsFileIsRefused)
{
    const std::string client = UniqueClientName("rxtx");
    JackTestSender tx(client);
    const auto target = dir.Path() / "target.syx";
    const Bytes old = {0x01, 0x02};
    dir.Write("target.syx", old);
    const auto link = dir.Path() / "link.syx";
    std::filesystem::create_symlink(target, link);
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "with --force" : "without --force");
        std::vector<std::string> args = {"receive", "--port", client, "--timeout", "0.5", link.string()};
        if (force)
            args.insert(args.begin() + 1, "--force");
        const CliResult run = RunCli(args, {}, 20s);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "patchloft-cli: File " + link.string() + " is a symbolic link; receive does not write "
                                                                    "through one\n");
        EXPECT_EQ(support::TempDir::Read(target), old);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
}

TEST_F(JackReceiveTest, DashWritesTheSysExToStandardOutput)
{
    const std::string client = UniqueClientName("rxtx");
    JackTestSender tx(client);
    const auto receiving = StartReceive({"--port", client, "--timeout", "1", "-"});
    CliProcess& process = *receiving;
    ASSERT_TRUE(WaitListening(process)) << process.Err();
    const std::vector<Bytes> messages = {{0xF0, 0x7D, 0x01, 0xF7}, support::SysEx(5000, 9)};
    for (const auto& m : messages)
        tx.Send(m);
    ASSERT_TRUE(tx.WaitSent(20s));
    const CliResult run = process.Wait(20s);
    EXPECT_EQ(run.code, 0) << run.err;
    const Bytes all = Joined(messages);
    EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), all) << "the SysEx bytes and nothing else";
    EXPECT_THAT(run.err, HasSubstr("    1       4  F0 7D 01 F7\n"));
    EXPECT_THAT(run.err, HasSubstr("Received 2 messages (5004 bytes) from " + client + ":out into standard output"));
    EXPECT_FALSE(std::filesystem::exists("-"));
}

}  // namespace
}  // namespace patchloft::test

// receive: the SysEx an input port gets, written to a file as it comes, never over a file
// that exists unless --force is given.
#include "CliTestSupport.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ReceiveCommand.h"
#include "MmSystem.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;
using testing::Not;

namespace {

using support::Joined;

class ReceiveTest : public CliTest {};

TEST_F(ReceiveTest, WritesWhatArrivesAndEndsAfterTheTimeout)
{
    const auto path = dir / "got.syx";
    const Bytes first = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
    const Bytes secondHead = {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02};
    const Bytes secondTail = {0x24, 0x65, 0x6E, 0x64, 0xF7};
    const CliRun run = RunFed({"receive", "--timeout", "0.3", path.string()}, Feed({first, secondHead, secondTail}));

    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(ReadFile(path), Joined({first, secondHead, secondTail}));
    EXPECT_THAT(run.out, HasSubstr("    1       5  F0 7D 01 02 F7\n"));
    EXPECT_THAT(run.out, HasSubstr("    2      14  F0 00 20 32 7F 7F 20 00 02 24 65 6E 64 F7  BCL 2: $end\n"));
    EXPECT_THAT(run.out, HasSubstr("Received 2 messages (19 bytes) from Test In into " + path.string() +
                                   "; nothing more came in 0.3 s\n"));
    EXPECT_EQ(backend->Calls().back().op, "close-in");
}

TEST_F(ReceiveTest, ABrokenMessageIsLeftOutOfTheFileAndCounted)
{
    const Bytes whole = {0xF0, 0x7D, 0x05, 0xF7};
    // The first broken one went out a whole buffer before the next F0 cut it; the second was
    // cut by the next F0 while it was still in its buffer.
    Bytes fullBuffer(2048, 0x33);
    fullBuffer[0] = 0xF0;
    const auto path = dir / "got.syx";
    const CliRun run = RunFed({"receive", "--timeout", "0.3", path.string()}, Feed([&](mmsys::VirtualBackend& b) {
                                  b.InjectSysEx(0, fullBuffer);
                                  b.InjectSysEx(0, whole);
                                  b.InjectSysEx(0, {0xF0, 0x21, 0x22});
                                  b.InjectSysEx(0, whole);
                              }));

    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(ReadFile(path), Joined({whole, whole})) << "no piece of a broken message runs into the next";
    EXPECT_THAT(run.out, HasSubstr("    1       4  F0 7D 05 F7\n    2       4  F0 7D 05 F7\n"));
    EXPECT_THAT(run.out, HasSubstr("Received 2 messages (8 bytes) from Test In into " + path.string() +
                                   "; 2 broken messages dropped by the port; nothing more came in"));
}

TEST_F(ReceiveTest, OnlyWholeMessagesReachTheFile)
{
    // The port closes (the timeout) with a message still open: it is left out, and said so.
    const Bytes whole = {0xF0, 0x7D, 0x05, 0xF7};
    const Bytes head = {0xF0, 0x7D, 0x06, 0x07};
    const auto path = dir / "got.syx";
    const CliRun run = RunFed({"receive", "--timeout", "0.3", path.string()}, Feed({whole, head}));

    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(ReadFile(path), whole);
    EXPECT_THAT(run.out, HasSubstr("Received 1 message (4 bytes) from Test In into " + path.string() +
                                   "; a message with no F7 yet (4 bytes) is left out; nothing more came in"));
}

TEST_F(ReceiveTest, AnErrorOnTheInputThreadFailsTheCommandAtOnce)
{
    struct Case {
        const char* what;
        // Arranges the error; gives its text.
        std::function<std::string()> arrange;
        // Runs on the feeding thread after the first message.
        std::function<void(mmsys::VirtualBackend&, const std::string& text)> then;
    };
    const std::vector<Case> cases = {
        // The buffer is queued at the open; queuing it again after the first message fails.
        {"the buffer is not queued again", [] { return FailNthCall("midiInAddBuffer", 2); },
         [](mmsys::VirtualBackend&, const std::string&) {}},
        // No SysEx is in progress to come back broken, yet a whole message may be gone.
        {"the system lost input between messages",
         [] {
             mmsys::SetFaultHook(nullptr);
             return std::string("input overrun: 3 events lost");
         },
         [](mmsys::VirtualBackend& b, const std::string& text) { b.InjectError(0, text); }},
        // The SysEx in progress is dropped as broken, and the error still ends the command.
        {"the system lost input in a message",
         [] {
             mmsys::SetFaultHook(nullptr);
             return std::string("input overrun: 1 event lost");
         },
         [](mmsys::VirtualBackend& b, const std::string& text) {
             b.InjectSysEx(0, {0xF0, 0x11, 0x22});
             b.InjectError(0, text);
         }},
    };
    const Bytes first = {0xF0, 0x7D, 0x01, 0xF7};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.arrange();
        const auto path = dir / (std::string(c.what) + ".syx");
        // The error ends the command at once: input may be lost from there on, so a timeout that
        // has not passed is not waited out (a command that missed the error ends after it,
        // having come to no end of its own, as a success).
        const CliRun run = RunFed({"receive", "--timeout", "20", path.string()}, Feed([&](mmsys::VirtualBackend& b) {
                                      b.InjectSysEx(0, first);
                                      c.then(b, text);
                                  }));

        EXPECT_EQ(run.code, cli::kExitError);
        EXPECT_EQ(ReadFile(path), first) << "what came before the error is kept";
        EXPECT_THAT(run.out, HasSubstr("Received 1 message (4 bytes) from Test In"));
        EXPECT_THAT(run.out, Not(HasSubstr("nothing more came in")));
        EXPECT_EQ(run.err, "patchloft-cli: receiving from Test In failed: " + text + "\n");
    }
}

TEST_F(ReceiveTest, AnExistingFileIsKeptUnlessForced)
{
    const Bytes old = {0x01, 0x02, 0x03};
    const auto path = WriteFile("old.syx", old);
    const CliRun refused = Run({"receive", "--timeout", "0.05", path});
    EXPECT_EQ(refused.code, cli::kExitError);
    EXPECT_EQ(refused.err, "patchloft-cli: File " + path + " exists; give --force to overwrite it\n");
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_TRUE(backend->Calls("open-in").empty()) << "no port is opened for a file that is kept";

    const Bytes fresh = {0xF0, 0x42, 0xF7};
    const CliRun forced = RunFed({"receive", "--force", "--timeout", "0.3", path}, Feed({fresh}));
    EXPECT_EQ(forced.code, cli::kExitOk) << forced.err;
    EXPECT_EQ(ReadFile(path), fresh) << "overwritten, not appended";
}

TEST_F(ReceiveTest, WithForceADeviceIsWrittenAsItIs)
{
    // Only a regular file is emptied first: /dev/null takes what comes, as it does from a shell.
    const Bytes message = {0xF0, 0x7D, 0x09, 0xF7};
    const CliRun run = RunFed({"receive", "--force", "--timeout", "0.3", "/dev/null"}, Feed({message}));
    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("    1       4  F0 7D 09 F7\n"));
    EXPECT_THAT(run.out, HasSubstr("Received 1 message (4 bytes) from Test In into /dev/null"));
}

TEST_F(ReceiveTest, ASymbolicLinkIsNeverWrittenThrough)
{
    // Whether it points at a file or nowhere, with or without --force: nothing is written or
    // made through it, and no port is opened.
    const Bytes old = {0x01, 0x02, 0x03};
    const auto target = WriteFile("target.syx", old);
    std::filesystem::create_symlink(target, dir / "to-file.syx");
    std::filesystem::create_symlink(dir / "nowhere.syx", dir / "to-nowhere.syx");
    for (const char* name : {"to-file.syx", "to-nowhere.syx"}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(name) + (force ? " with --force" : ""));
            const std::string link = (dir / name).string();
            std::vector<std::string> args = {"receive", "--timeout", "0.05", link};
            if (force)
                args.insert(args.begin() + 1, "--force");
            const CliRun run = Run(args);
            EXPECT_EQ(run.code, cli::kExitError);
            EXPECT_EQ(run.err, "patchloft-cli: File " + link + " is a symbolic link; receive does not write through one\n");
            EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays";
        }
    }
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.syx"));
    EXPECT_TRUE(backend->Calls("open-in").empty());
}

TEST_F(ReceiveTest, DashIsStandardOutputWithEveryWordOnStandardError)
{
    // Standard output is a file of the test's own for the run.
    const auto path = dir / "stdout.syx";
    const int capture = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(capture, 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    dup2(capture, STDOUT_FILENO);
    close(capture);
    const Bytes first = {0xF0, 0x7D, 0x01, 0xF7};
    const Bytes second = {0xF0, 0x7D, 0x02, 0x03, 0xF7};
    const CliRun run = RunFed({"receive", "--timeout", "0.3", "-"}, Feed({first, second, {0xF0, 0x7D}}));
    dup2(saved, STDOUT_FILENO);
    close(saved);

    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(ReadFile(path), Joined({first, second})) << "the SysEx bytes only";
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("    1       4  F0 7D 01 F7\n    2       5  F0 7D 02 03 F7\n"));
    EXPECT_THAT(run.err, HasSubstr("Received 2 messages (9 bytes) from Test In into standard output; a message "
                                   "with no F7 yet (2 bytes) is left out; nothing more came in 0.3 s\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));
}

// A source that sends F0 and then never F7 does not grow the command without end: past the
// longest message kept it fails, and FILE holds the whole messages before it.
TEST_F(ReceiveTest, AMessageWithoutAnEndFailsTheCommandOnceItIsTooLong)
{
    const auto path = dir / "got.syx";
    const Bytes whole = {0xF0, 0x7D, 0x01, 0xF7};
    Bytes piece(1000, 0x22);
    piece.front() = 0xF0;
    const Bytes more(1000, 0x22);
    cli::ReceiveOptions options;
    options.timeout = std::chrono::seconds(20);
    options.file = path.string();
    options.maxMessage = 4096;
    std::ostringstream out;
    std::ostringstream err;
    cli::Io io{out, err, false, false};
    std::thread feeder = Feed([&](mmsys::VirtualBackend& b) {
        b.InjectSysEx(0, whole);
        b.InjectSysEx(0, piece);
        for (int i = 0; i < 10; ++i)
            b.InjectSysEx(0, more);
    });
    const int code = cli::ReceiveCommand(options, io);
    feeder.join();
    EXPECT_EQ(code, cli::kExitError);
    EXPECT_EQ(err.str(), "patchloft-cli: receiving from Test In failed: a message grew past 4096 bytes without its "
                         "F7; it is not kept (send loads no more than that either)\n");
    EXPECT_THAT(out.str(), HasSubstr("Received 1 message (4 bytes) from Test In")) << "it fails at once";
    EXPECT_THAT(out.str(), Not(HasSubstr("nothing more came in")));
    EXPECT_EQ(ReadFile(path), whole);
    EXPECT_EQ(backend->Calls().back().op, "close-in") << "the port is closed on the way out";
}

TEST_F(ReceiveTest, AReaderThatDoesNotKeepUpFailsTheCommand)
{
    // A FIFO whose reader never reads: the pipe fills, then at most 1 MiB waits to be written.
    const auto fifo = dir / "slow.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Longer than the pipe takes in one piece.
    Bytes message(20000, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    const CliRun run = RunFed({"receive", "--force", "--timeout", "20", fifo.string()},
                              Feed([&](mmsys::VirtualBackend& b) {
                                  // 3 MiB, more than the pipe and the limit hold together.
                                  for (int i = 0; i < 150 && b.InjectSysEx(0, message); ++i) {
                                  }
                              }));
    // The reader, reading at last, finds whole messages only.
    Bytes read;
    uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.insert(read.end(), buffer, buffer + n);
    close(reader);
    EXPECT_GT(read.size(), 0u);
    EXPECT_EQ(read.size() % message.size(), 0u) << read.size() << " bytes: a message is cut off";
    EXPECT_EQ(read.empty() ? 0 : read.back(), 0xF7);

    EXPECT_EQ(run.code, cli::kExitError);
    EXPECT_THAT(run.err, testing::MatchesRegex("patchloft-cli: receiving from Test In failed: " + fifo.string() +
                                               " does not keep up: more than 1 MiB waited to be written; [0-9]+ "
                                               "messages were not written\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("nothing more came in"))) << "it fails at once, not after the timeout";
}

TEST_F(ReceiveTest, OnlyTheFileItMadeIsRemoved)
{
    // While the port opens (and fails), another program puts a file of its own where the
    // command made FILE: that one stays.
    const auto path = dir / "got.syx";
    const Bytes theirs = {0x0A, 0x0B};
    mmsys::SetFaultHook([&](const char* call) -> std::optional<mmsys::MMRESULT> {
        if (std::string(call) != "midiInStart")
            return std::nullopt;
        std::filesystem::rename(WriteFile("theirs.syx", theirs), path);
        return mmsys::MIDIERR_NOTREADY;
    });
    const CliRun run = Run({"receive", path.string()});
    EXPECT_EQ(run.code, cli::kExitError);
    EXPECT_THAT(run.err, HasSubstr("patchloft-cli: "));
    EXPECT_EQ(ReadFile(path), theirs);

    // Without the other program, the file made is taken back.
    mmsys::SetFaultHook([](const char* call) -> std::optional<mmsys::MMRESULT> {
        return std::string(call) == "midiInStart" ? std::optional<mmsys::MMRESULT>(mmsys::MIDIERR_NOTREADY)
                                                  : std::nullopt;
    });
    const auto own = dir / "own.syx";
    EXPECT_EQ(Run({"receive", own.string()}).code, cli::kExitError);
    EXPECT_FALSE(std::filesystem::exists(own));
}

TEST_F(ReceiveTest, AFileThatCannotBeWrittenEndsTheCommandWithTheSystemsText)
{
    // /dev/full refuses every write, as a full disk does.
    if (!std::filesystem::is_character_file("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const CliRun run = RunFed({"receive", "--force", "--timeout", "0", "/dev/full"}, Feed({{0xF0, 0x7D, 0x0A, 0xF7}}));
    EXPECT_EQ(run.code, cli::kExitError);
    EXPECT_EQ(run.err, "patchloft-cli: Cannot write file /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(backend->Calls().back().op, "close-in") << "the port is closed on the way out";
}

// FILE appears whole or not at all: while the command runs it is not there (or, with --force,
// holds what it held), so a command killed on the way leaves nothing in its place; a command
// that fails with nothing to keep leaves no file.
TEST_F(ReceiveTest, FileAppearsOnlyWhenTheCommandEnds)
{
    const Bytes old = {0x01, 0x02, 0x03};
    const Bytes message = {0xF0, 0x7D, 0x0B, 0xF7};
    struct Case {
        const char* what;
        bool existing;
    };
    for (const Case& c : {Case{"a new file", false}, Case{"a file that was there, with --force", true}}) {
        SCOPED_TRACE(c.what);
        const auto path = dir / (c.existing ? "old.syx" : "new.syx");
        if (c.existing)
            WriteFile(path.filename().string(), old);
        std::optional<Bytes> seenWhileRunning;
        std::thread feeder = Feed([&](mmsys::VirtualBackend& b) {
            b.InjectSysEx(0, message);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // written by now
            seenWhileRunning = std::filesystem::exists(path) ? std::optional<Bytes>(ReadFile(path)) : std::nullopt;
        });
        // The look while it runs comes well before the end, on a loaded machine too.
        std::vector<std::string> args = {"receive", "--timeout", "3", path.string()};
        if (c.existing)
            args.insert(args.begin() + 1, "--force");
        const CliRun run = RunFed(args, std::move(feeder));
        EXPECT_EQ(run.code, cli::kExitOk) << run.err;
        if (c.existing)
            EXPECT_EQ(seenWhileRunning, std::optional<Bytes>(old)) << "as it was until the end";
        else
            EXPECT_EQ(seenWhileRunning, std::nullopt) << "not there until the end";
        EXPECT_EQ(ReadFile(path), message);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
            << "nothing else is left beside it";
        std::filesystem::remove(path);
    }

    // The system loses input before any message has come.
    const auto failed = dir / "failed.syx";
    const CliRun run = RunFed({"receive", "--timeout", "20", failed.string()},
                              Feed([](mmsys::VirtualBackend& b) { b.InjectError(0, "input overrun: 2 events lost"); }));
    EXPECT_EQ(run.code, cli::kExitError);
    EXPECT_EQ(run.err, "patchloft-cli: receiving from Test In failed: input overrun: 2 events lost\n");
    EXPECT_FALSE(std::filesystem::exists(failed)) << "a failed receive with nothing to keep leaves no file";
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ReceiveTest, NothingArrivingLeavesAnEmptyFile)
{
    const auto path = dir / "quiet.syx";
    const CliRun run = Run({"receive", "--port", "test", "--timeout", "0.05", path.string()});
    EXPECT_EQ(run.code, cli::kExitOk);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_THAT(run.out, HasSubstr("Received 0 messages (0 bytes)"));
}

TEST_F(ReceiveTest, PortAndFileErrors)
{
    const CliRun unknown = Run({"receive", "--port", "keys", (dir / "a.syx").string()});
    EXPECT_EQ(unknown.code, cli::kExitError);
    EXPECT_EQ(unknown.err, "patchloft-cli: No input port matches \"keys\" (the ports: 0 Test In)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.syx")) << "no file is made for a port that is not there";

    const std::string noFolder = (dir / "no" / "such" / "b.syx").string();
    const CliRun badPath = Run({"receive", noFolder});
    EXPECT_EQ(badPath.code, cli::kExitError);
    EXPECT_EQ(badPath.err, "patchloft-cli: Cannot create file " + noFolder + ": No such file or directory\n");

    backend->FailNext("open-in", mmsys::Status::Fail("The port is busy"));
    const CliRun busy = Run({"receive", (dir / "c.syx").string()});
    EXPECT_EQ(busy.code, cli::kExitError);
    EXPECT_EQ(busy.err, "patchloft-cli: The port is busy\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.syx")) << "no file is left by a port that did not open";

    // With --force, a file that exists is emptied only once the port is open.
    const Bytes old = {0x01, 0x02, 0x03};
    const auto kept = WriteFile("d.syx", old);
    backend->FailNext("open-in", mmsys::Status::Fail("The port is busy"));
    const CliRun forced = Run({"receive", "--force", kept});
    EXPECT_EQ(forced.code, cli::kExitError);
    EXPECT_EQ(forced.err, "patchloft-cli: The port is busy\n");
    EXPECT_EQ(ReadFile(kept), old);
}

// With --request, a request that cannot be sent whole, an output that cannot be found, or one
// that fails, ends the command before anything is recorded, and leaves no file.
TEST_F(ReceiveTest, ARequestThatCannotGoOutLeavesNoFile)
{
    UseBackend({"A:in", "Synth:in"}, {"Synth:out", "Keys:out"});
    const Bytes request = {0xF0, 0x41, 0x10, 0x11, 0xF7};
    const std::string good = WriteFile("request.syx", request);
    const std::string out = (dir / "dump.syx").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string error;
        std::function<void()> before = {};
    };
    const std::string cut = WriteFile("cut.syx", {0xF0, 0x41, 0xF7, 0xF0, 0x41});
    const std::string none = WriteFile("none.syx", {});
    const std::vector<Case> cases{
        {"no such request", {"--request", (dir / "missing.syx").string()},
         "Cannot open file " + (dir / "missing.syx").string() + ": No such file or directory"},
        {"a request cut short", {"--request", cut},
         "The request " + cut + " has 2 bytes after its last F7: it may be cut short; nothing was sent"},
        {"a request without a message", {"--request", none},
         "The request " + none + " has no whole message (none ends in F7); nothing was sent"},
        {"no output pairs", {"--request", good, "--port", "Keys"},
         "No output port pairs with input port Keys:out; give --output PORT (the output ports: 0 A:in, 1 Synth:in)"},
        {"the output fails", {"--request", good, "--port", "Synth"}, "The port is busy; 0 of 1 request messages had gone out",
         [this] { backend->FailNext("long", mmsys::Status::Fail("The port is busy")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        std::vector<std::string> args{"receive"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(out);
        const CliRun run = Run(args);
        EXPECT_EQ(run.code, cli::kExitError);
        EXPECT_EQ(run.err, "patchloft-cli: " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3)
            << "no temporary file left";
    }
    EXPECT_EQ(Sent().size(), 1U) << "only the request the port failed to take";

    // The paired output takes it; --output names another; nothing back is an error without a file.
    for (const std::vector<std::string>& output : {std::vector<std::string>{}, {"--output", "A:in"}}) {
        backend->ClearCalls();
        std::vector<std::string> args{"receive", "--request", good, "--port", "Synth", "--timeout", "0.05"};
        args.insert(args.end(), output.begin(), output.end());
        args.push_back(out);
        const CliRun quiet = Run(args);
        EXPECT_EQ(quiet.code, cli::kExitError);
        EXPECT_EQ(quiet.err, "patchloft-cli: nothing came back to " + good + " (sent to " +
                                 (output.empty() ? "Synth:in" : "A:in") + "); " + out + " was not written\n");
        EXPECT_FALSE(std::filesystem::exists(out));
        ASSERT_EQ(backend->Calls("long").size(), 1U);
        EXPECT_EQ(backend->Calls("long")[0].port, output.empty() ? 1 : 0);
        EXPECT_EQ(backend->Calls("long")[0].bytes, request);
    }
}

TEST(ReceiveOptions, TheRequestsOptions)
{
    EXPECT_EQ(cli::ParseReceiveOptions({"f"}).timeout, std::chrono::milliseconds(5000));
    const auto request = cli::ParseReceiveOptions({"--request", "r.syx", "f"});
    EXPECT_EQ(request.request, "r.syx");
    EXPECT_EQ(request.timeout, cli::kRequestTimeout);
    EXPECT_EQ(cli::ParseReceiveOptions({"--request", "r.syx", "--timeout", "0", "f"}).timeout.count(), 0);
    EXPECT_EQ(cli::ParseReceiveOptions({"--request=r", "--output", "2", "f"}).output, "2");
    struct Wrong {
        std::vector<std::string> args;
        std::string error;
    };
    for (const Wrong& w : std::vector<Wrong>{
             {{"--output", "2", "f"}, "--output goes with --request"},
             {{"--request", "r", "--timeout", "86401", "f"}, "--timeout must be a number of seconds (0 to 86400), not '86401'"},
             {{"--request", "r"}, "missing FILE"},
         }) {
        try {
            cli::ParseReceiveOptions(w.args);
            ADD_FAILURE() << w.error;
        } catch (const cli::UsageError& e) {
            EXPECT_EQ(std::string(e.what()), w.error);
        }
    }
}

}  // namespace

// send over the in-process backend: the exact bytes in order, at least 15 ms after each
// message, the store sequence, a file cut short, errors, Ctrl-C and the progress line.
#include "Backend.h"
#include "Bcl.h"
#include "CliTestSupport.h"
#include "MidiOutput.h"
#include "MmSystem.h"

#include <gmock/gmock.h>

#include <csignal>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Runs the send command in process against a recording backend, then compares what reached the
// port with literal byte lists. A test writes a FILE, may arrange a failure or a signal, calls
// Run() and reads the exit code, the error text and the calls the backend kept. Faults have to be
// set before Run(), since they strike during the send. The order holds throughout: FILE is read
// and judged before a port is opened, its messages go first, the store sequence follows only when
// they all went out, and the port is closed last.
const Bytes kThree = {0xF0, 0x01, 0xF7, 0x00, 0x00, 0xF0, 0x02, 0x02, 0xF7, 0xF0, 0x7D, 0x03, 0x03, 0x03, 0xF7};
// The expected split of kThree. A message runs up to and including its F7, so the two zero bytes
// after the first F7 lead the second message instead of being dropped: 3 + 6 + 6 = 15 bytes, the
// figures that the progress and Ctrl-C texts below count with.
const std::vector<Bytes> kThreeMessages = {
    {0xF0, 0x01, 0xF7}, {0x00, 0x00, 0xF0, 0x02, 0x02, 0xF7}, {0xF0, 0x7D, 0x03, 0x03, 0x03, 0xF7}};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

class SendTest : public CliTest {
protected:
    // Each of the first `messages` messages is followed by at least 15 ms before the next begins
    // (a lower bound).
    void ExpectPausesAtLeast15ms(size_t messages) const
    {
        // Only the long-message calls are timed; opening and closing the port are left out.
        const auto calls = backend->Calls("long");
        // Call i is held against the end of call i - 1, so `messages` = 3 also checks the gap
        // between the file's third message and the first store message. With fewer calls the loop
        // ends early without a failure, which is why the callers compare Sent() first.
        for (size_t i = 1; i < calls.size() && i <= messages; ++i)
            EXPECT_GE(calls[i].begin - calls[i - 1].end, std::chrono::milliseconds(15)) << "before message " << i + 1;
    }
};

TEST_F(SendTest, FileThenStoreSequenceExactBytesPaced)
{
    const auto file = WriteFile("three.syx", kThree);
    const CliRun run = Run({"send", "--port", "synth", "--preset", "5", "--controller", "bcf", file});
    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "") << "nothing on a standard error that is no terminal";

    // The store messages are appended to the file's, so one comparison covers content, split and
    // order.
    auto expected = kThreeMessages;
    for (const auto& m : StorePreset5Bcf())
        expected.push_back(m);
    EXPECT_EQ(Sent(), expected);
    ExpectPausesAtLeast15ms(3);  // the pause follows each message of the file, the last one included

    // Calls() without a name gives every kind of operation, so the first and last entries show
    // that the port was open around all the messages.
    const auto ops = backend->Calls();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front().op, "open-out");
    EXPECT_EQ(ops.back().op, "close-out") << "the port is closed at the end";
}

TEST_F(SendTest, StoreSequenceAloneIsTheFiftyOneBytes)
{
    const CliRun run = Run({"send", "--preset", "5", "--controller", "bcf"});
    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(Sent(), StorePreset5Bcf());
    size_t total = 0;
    for (const auto& m : Sent())
        total += m.size();
    // A literal total, so that the check does not rest on StorePreset5Bcf() alone.
    EXPECT_EQ(total, 51u);
}

TEST_F(SendTest, FileCutShortSendsTheCompleteMessagesWarnsAndExitsOne)
{
    Bytes cut = kThree;
    // Adds an F0 with no F7 to end it. The three bytes form no complete message, so they are
    // counted in the warning and kept off the wire.
    cut.insert(cut.end(), {0xF0, 0x04, 0x04});
    const auto file = WriteFile("cut.syx", cut);
    const CliRun run = Run({"send", "--preset", "32", "--controller", "bcr", file});
    // The exit code reports the error although the complete messages and the store sequence still
    // go out.
    EXPECT_EQ(run.code, cli::kExitError);
    EXPECT_EQ(run.err, "patchloft-cli: warning: 3 bytes after the last F7 of " + file +
                           " were not sent: the file may be cut short\n");
    const auto sent = Sent();
    // An ASSERT, because the lines below index into `sent` and would read past its end if messages
    // were lacking.
    ASSERT_EQ(sent.size(), 6u) << "the three messages and the store sequence";
    EXPECT_EQ(std::vector<Bytes>(sent.begin(), sent.begin() + 3), kThreeMessages);
    EXPECT_EQ(sent[4].back(), 0xF7);
    // Entry 4 is the second store message, after three from the file and one from the sequence.
    // Dropping its nine header bytes and the closing F7 leaves the text, where preset 32 appears
    // in hexadecimal as $20.
    EXPECT_EQ(std::string(sent[4].begin() + 9, sent[4].end() - 1), "$store $20");
}

TEST_F(SendTest, AFileThatCannotBeReadOpensNoPort)
{
    const std::string missing = (dir / "missing.syx").string();
    const CliRun run = Run({"send", missing});
    EXPECT_EQ(run.code, cli::kExitError);
    EXPECT_EQ(run.err, "patchloft-cli: Cannot open file " + missing + ": No such file or directory\n");
    // The list holds open-out calls as well, so an empty one proves that the file was tried before
    // the port.
    EXPECT_TRUE(backend->Calls().empty());

    // A folder exists but cannot be read as a file. Only the program's prefix is compared, which
    // leaves the wording of the reason open.
    const CliRun folder = Run({"send", dir.string()});
    EXPECT_EQ(folder.code, cli::kExitError);
    EXPECT_THAT(folder.err, StartsWith("patchloft-cli: "));
    EXPECT_TRUE(backend->Calls().empty());
}

TEST_F(SendTest, ABclTextGoesOutAsOneBclMessagePerLinePacedAsAFile)
{
    const std::string text = "$rev F1\n\n$preset\n  .name 'x'\n$end\n";
    const CliRun run = Run({"send", "--preset", "2", "--controller", "bcf", WriteFile("a.bcl", Text(text))});
    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    std::vector<Bytes> expected;
    int index = 0;
    // The blank second line of the text sends nothing and uses up no index: "$preset" gets 1, not
    // 2. The two leading spaces of the .name line are kept.
    for (const char* line : {"$rev F1", "$preset", "  .name 'x'", "$end"})
        expected.push_back(bcl::FrameBclLine(index++, line));
    for (auto& message : bcl::StoreSequence(2, bcl::Controller::BCF2000))
        expected.push_back(message);
    EXPECT_EQ(Sent(), expected);
    // Four lines of text, so the fourth gap checked is the one before the first store message.
    ExpectPausesAtLeast15ms(4);
}

TEST_F(SendTest, AFileNeitherSysExNorTextAndATextWithAStrayByteSendNothing)
{
    const std::string picture = WriteFile("picture.syx", {0x89, 'P', 'N', 'G'});
    const CliRun neither = Run({"send", "--preset", "1", "--controller", "bcr", picture});
    EXPECT_EQ(neither.code, cli::kExitError);
    EXPECT_EQ(neither.err, "patchloft-cli: " + picture + " is neither SysEx nor BCL text: its first byte 89 (hex) is "
                               "not F0 nor printable ASCII, and it holds no F7\n");
    EXPECT_TRUE(backend->Calls().empty()) << "no port opened, no store sequence";

    const std::string text = WriteFile("tab.bcl", Text("$rev R1\n\t.name 'a'\n  .x \x1B[0m\n$end\n"));
    const CliRun stray = Run({"send", text});
    EXPECT_EQ(stray.code, cli::kExitError);
    EXPECT_EQ(stray.err,
              "patchloft-cli: " + text + ", line 3, column 6: character 1B (hex) is not printable ASCII\n");
    EXPECT_TRUE(backend->Calls().empty());
}

TEST_F(SendTest, ASendErrorStopsThereWithThePlatformTextAndClosesThePort)
{
    const auto file = WriteFile("three.syx", kThree);
    // The second long message will fail. The returned text is what the command is expected to
    // print.
    const std::string text = FailNthCall("midiOutLongMsg", 2);

    const CliRun run = Run({"send", "--preset", "1", "--controller", "bcr", file});
    EXPECT_EQ(run.code, cli::kExitError);
    EXPECT_EQ(run.err, "patchloft-cli: " + text + "; 1 of 3 messages had gone out\n") << "said without a terminal too";
    // This covers the store sequence too: storing after a partial transfer would save an
    // incomplete preset.
    EXPECT_EQ(Sent(), std::vector<Bytes>{kThreeMessages[0]}) << "nothing after the failed message";
    EXPECT_EQ(backend->Calls().back().op, "close-out");
}

TEST_F(SendTest, APortThatDoesNotOpenOrCloseFailsTheSendWithItsText)
{
    const auto file = WriteFile("three.syx", kThree);
    // The failure is used up by the first run; the second one opens the port normally.
    backend->FailNext("open-out", mmsys::Status::Fail("The port is busy"));
    const CliRun busy = Run({"send", "--preset", "1", "--controller", "bcr", file});
    EXPECT_EQ(busy.code, cli::kExitError);
    EXPECT_EQ(busy.err, "patchloft-cli: The port is busy\n");
    EXPECT_TRUE(Sent().empty());

    // Everything went out, but the port did not close: that is an error too.
    backend->FailNext("close-out", mmsys::Status::Fail("The port hangs"));
    const CliRun hung = Run({"send", file});
    EXPECT_EQ(hung.code, cli::kExitError);
    EXPECT_EQ(hung.err, "patchloft-cli: The port hangs\n");
    EXPECT_EQ(Sent(), kThreeMessages);
    MidiOutput()->Close(0);  // the port layer still holds the port that did not close
}

TEST_F(SendTest, CtrlCStopsAfterTheCurrentMessageAndExits130)
{
    const auto file = WriteFile("three.syx", kThree);
    int longMessages = 0;
    // SIGINT arrives while the second message is being sent: the real handler takes it.
    mmsys::SetFaultHook([&](const char* call) -> std::optional<mmsys::MMRESULT> {
        // std::raise runs the handler before it returns, so the signal lands inside the second
        // send every time, with no timing involved.
        if (std::string(call) == "midiOutLongMsg" && ++longMessages == 2)
            std::raise(SIGINT);
        // No result of the hook's own, so the call goes on and message 2 still leaves whole: 3 + 6
        // = 9 of 15 bytes.
        return std::nullopt;
    });
    const CliRun run = Run({"send", "--preset", "5", "--controller", "bcf", file});
    EXPECT_EQ(run.code, cli::kExitInterrupted);
    EXPECT_EQ(run.err,
              "patchloft-cli: stopped after message 2 of 3 (9 of 15 bytes); the store sequence was not sent\n");
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kThreeMessages[0], kThreeMessages[1]}));
    EXPECT_EQ(backend->Calls().back().op, "close-out");

    // The handler is gone with the send: the next send runs to its end.
    mmsys::SetFaultHook(nullptr);
    // Drops the interrupted run's calls, so that the comparison below sees the second run alone.
    backend->ClearCalls();
    EXPECT_EQ(Run({"send", file}).code, cli::kExitOk);
    EXPECT_EQ(Sent(), kThreeMessages);
}

TEST_F(SendTest, ProgressIsDrawnInPlaceOnlyOnATerminal)
{
    const auto file = WriteFile("three.syx", kThree);
    // The last argument makes standard error count as a terminal, without which no progress is
    // drawn.
    const CliRun run = Run({"send", "--preset", "2", "--controller", "bcr", file}, true);
    EXPECT_EQ(run.code, cli::kExitOk);
    // The leading carriage return is what redraws the line in place; the byte count includes the
    // message just sent.
    EXPECT_THAT(run.err, HasSubstr("\rmessage 1 of 3, 3 of 15 bytes, "));
    EXPECT_THAT(run.err, HasSubstr("\rmessage 3 of 3, 15 of 15 bytes, "));
    EXPECT_THAT(run.err, HasSubstr(" elapsed, "));
    EXPECT_THAT(run.err, HasSubstr("\x1b[K"));
    // The line is cleared before the summary, which stands on a line of its own.
    EXPECT_THAT(run.err, HasSubstr("\r\x1b[KSent 3 messages (15 bytes), then stored preset 2 on a BCR-2000 to "
                                   "Test Synth in "));
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(run.out, "");
}

TEST_F(SendTest, WithOutputOnTheTerminalTooTheLineMakesWayBeforeEachMessage)
{
    // A port that prints (the monitor) writes between two redraws: the line is gone by then.
    const auto file = WriteFile("three.syx", kThree);
    const CliRun run = Run({"send", file}, true, true);
    EXPECT_EQ(run.code, cli::kExitOk);
    const std::string clear = "\r\x1b[K";
    size_t clears = 0;
    // Counts each clearing of the line. Nothing has been drawn before message 1, so three messages
    // give two clearings between them and one at the end.
    for (auto at = run.err.find(clear); at != std::string::npos; at = run.err.find(clear, at + 1))
        ++clears;
    EXPECT_EQ(clears, 3u) << "before messages 2 and 3, and at the end";
    EXPECT_EQ(Sent(), kThreeMessages) << "each message still goes out through the port layer";
}

// An empty FILE is a mistake (the store alone is asked for without one): nothing goes out.
TEST_F(SendTest, AnEmptyFileIsAnErrorAndNothingGoesOut)
{
    const auto file = WriteFile("empty.syx", {});
    // With the store options as well, an empty FILE must not turn into a store alone, which would
    // overwrite a preset with whatever the unit holds.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"send", file}, {"send", "--preset", "5", "--controller", "bcf", file}}) {
        const CliRun run = Run(args);
        EXPECT_EQ(run.code, cli::kExitError);
        EXPECT_EQ(run.err, "patchloft-cli: " + file + " is empty: it has no message to send\n");
        EXPECT_TRUE(Sent().empty());
    }
    // The same options without FILE succeed, so it was the empty file that stopped the runs above.
    EXPECT_EQ(Run({"send", "--preset", "5", "--controller", "bcf"}).code, cli::kExitOk);
    EXPECT_EQ(Sent(), StorePreset5Bcf());
}

}  // namespace

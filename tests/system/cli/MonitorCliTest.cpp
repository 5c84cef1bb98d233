// The real program where no MIDI system answers (no JACK server of that name, no ALSA
// sequencer): the built-in monitor is the only output port and prints what it is sent.
#include "CliProcess.h"
#include "ExampleFiles.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <unistd.h>

using testing::HasSubstr;

namespace patchloft::test {
namespace {

// Starts the command-line program as a child process and checks its exit status, standard output
// and standard error, mostly as exact text. The fixture skips its tests where an ALSA sequencer
// device exists, because the environment handed to each run shuts out JACK but not ALSA. What is
// sent comes back as printed lines on standard output, and a helper walks those lines and the raw
// bytes in step to compare length, hex and timing. The tests hand no state to one another.
const std::string kExamples = PATCHLOFT_EXAMPLES_DIR;

class MonitorCliTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (access("/dev/snd/seq", F_OK) == 0)
            GTEST_SKIP() << "an ALSA sequencer is here, so the monitor is not the only port";
    }

    // No MIDI system: a JACK server name that no server has, and no server started for it.
    static std::map<std::string, std::string> NoMidiSystem()
    {
        // The process id keeps the server name apart from that of another test process running at
        // the same time.
        return {{"JACK_DEFAULT_SERVER", "patchloft-none-" + std::to_string(getpid())}, {"JACK_NO_START_SERVER", "1"}};
    }

    // Covers `from` up to but not including `to`, with a space before each byte: F0 7D gives " F0
    // 7D". The caller drops the first space with substr(1), which needs a range that is not empty.
    static std::string Hex(const examples::Bytes& bytes, size_t from, size_t to)
    {
        std::string text;
        // A space, two digits and the ending null fill the four characters.
        char hex[4];
        for (size_t i = from; i < to; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
            text += hex;
        }
        return text;
    }

    // The monitor's lines for each message of `bytes`: "<ms> ms  <n> bytes  <hex>[  BCL i: line]".
    static void ExpectMonitorLines(const std::string& out, const examples::Bytes& bytes, size_t messages)
    {
        const auto lines = Lines(out);
        // Guards lines[i] below. A failed ASSERT leaves only this helper, not the test that called
        // it, so a caller that indexes the lines afterwards needs a bound of its own.
        ASSERT_EQ(lines.size(), messages) << out;
        size_t start = 0;
        long lastMs = -1;
        for (size_t i = 0; i < messages; ++i) {
            size_t end = start;
            // The F7 is the only stop, so `bytes` must hold at least `messages` of them. Bytes
            // after the last message counted are never looked at, which lets a cut-off file be
            // passed whole.
            while (bytes[end] != 0xF7)
                ++end;
            // Past the F7, so that `end` is exclusive: F0 7D 00 F7 from 0 ends at 4, a length of
            // 4.
            ++end;
            long ms = -1;
            size_t length = 0;
            int hexAt = -1;
            // %n is not counted in the result, so a full match gives 2. So does a line that goes
            // wrong after the second number; then hexAt stays -1 and the next check catches it.
            ASSERT_EQ(std::sscanf(lines[i].c_str(), "%ld ms  %zu bytes  %n", &ms, &length, &hexAt), 2) << lines[i];
            ASSERT_GT(hexAt, 0) << lines[i];
            EXPECT_EQ(length, end - start) << lines[i];
            // rfind from position 0 is a test for a prefix: a BCL text after the hex is allowed
            // here and left to the caller.
            EXPECT_EQ(lines[i].substr(static_cast<size_t>(hexAt)).rfind(Hex(bytes, start, end).substr(1), 0), 0u)
                << lines[i];
            // The first line has no earlier one to measure from.
            if (lastMs >= 0) {
                EXPECT_GE(ms - lastMs, 15) << "at least the pause after each message: " << lines[i];
            }
            lastMs = ms;
            start = end;
        }
    }

    support::TempDir dir{"patchloft-cli-monitor"};
};

TEST_F(MonitorCliTest, PortsListsTheMonitor)
{
    const CliResult outputs = RunCli({"ports"}, NoMidiSystem());
    EXPECT_EQ(outputs.code, 0) << outputs.err;
    EXPECT_EQ(outputs.out, "0\tPatchloft Monitor\n");
    EXPECT_EQ(outputs.err, "");
    const CliResult inputs = RunCli({"ports", "--input"}, NoMidiSystem());
    EXPECT_EQ(inputs.code, 0);
    EXPECT_EQ(inputs.out, "") << "the monitor has no input";
}

TEST_F(MonitorCliTest, SendOfTheExamplePrintsEachMessage)
{
    const CliResult run = RunCli({"send", kExamples + "/bcr2000-preset.syx"}, NoMidiSystem());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress when standard error is not a terminal";
    const auto lines = examples::Bcr2000PresetLines();
    // Each message of this file carries one BCL line, so the number of lines serves as the number
    // of messages.
    ExpectMonitorLines(run.out, examples::Bcr2000Preset(), lines.size());
    const auto printed = Lines(run.out);
    for (size_t i = 0; i < lines.size() && i < printed.size(); ++i)
        EXPECT_THAT(printed[i], testing::EndsWith("  BCL " + std::to_string(i) + ": " + lines[i]));
}

TEST_F(MonitorCliTest, SendWithAPresetEndsWithTheStoreSequence)
{
    const CliResult run =
        RunCli({"send", "--port", "monitor", "--preset", "5", "--controller", "bcf", kExamples + "/generic-dump.syx"},
               NoMidiSystem());
    EXPECT_EQ(run.code, 0) << run.err;
    const auto lines = Lines(run.out);
    // Four messages of the file, then three of the store sequence at indexes 4 to 6, whose BCL
    // numbers start at 0.
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_THAT(lines[4], testing::EndsWith("F0 00 20 32 7F 7F 20 00 00 24 72 65 76 20 46 31 F7  BCL 0: $rev F1"));
    EXPECT_THAT(lines[5], testing::EndsWith("BCL 1: $store $05"));
    EXPECT_THAT(lines[6], testing::EndsWith("BCL 2: $end"));
}

TEST_F(MonitorCliTest, AFileCutShortSendsItsCompleteMessagesAndExitsOne)
{
    const std::string file = kExamples + "/cut-short.syx";
    const CliResult run = RunCli({"send", file}, NoMidiSystem());
    EXPECT_EQ(run.code, 1);
    // The six complete messages go out although the exit status is 1; the nine bytes left over
    // show up only in the warning.
    ExpectMonitorLines(run.out, examples::CutShort(), 6);
    EXPECT_EQ(run.err, "patchloft-cli: warning: 9 bytes after the last F7 of " + file +
                           " were not sent: the file may be cut short\n");
}

TEST_F(MonitorCliTest, ErrorsAreOneLineWithTheirExitStatus)
{
    const std::string missing = (dir.Path() / "missing.syx").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // Status 1 is for a command that fails at its work, 2 for a command line that is refused. The
    // port of 21 digits does not fit in 64 bits and must still be reported as a number, digit for
    // digit, neither wrapped to another port nor taken for a name.
    const Case cases[] = {
        {{"send", missing}, 1, "patchloft-cli: Cannot open file " + missing + ": No such file or directory\n"},
        {{"send", "--port", "synth", kExamples + "/bcr2000-preset.syx"}, 1,
         "patchloft-cli: No output port matches \"synth\" (the ports: 0 Patchloft Monitor)\n"},
        {{"send", "--port", "1", kExamples + "/bcr2000-preset.syx"}, 1,
         "patchloft-cli: There is no output port 1 (the ports: 0 Patchloft Monitor)\n"},
        {{"send", "--port", "100000000000000000000", kExamples + "/bcr2000-preset.syx"}, 1,
         "patchloft-cli: There is no output port 100000000000000000000 (the ports: 0 Patchloft Monitor)\n"},
        {{"receive", (dir.Path() / "in.syx").string()}, 1, "patchloft-cli: Midi input must be selected: no input port is listed\n"},
        {{"dump", missing}, 1, "patchloft-cli: Cannot open file " + missing + ": No such file or directory\n"},
        {{"send", "--preset", "40", "--controller", "bcr"}, 2,
         "patchloft-cli send: --preset must be a number from 1 to 32, not '40' (see 'patchloft-cli send --help')\n"},
        {{"play"}, 2, "patchloft-cli: unknown command 'play' (see 'patchloft-cli --help')\n"},
    };
    for (const auto& c : cases) {
        const CliResult run = RunCli(c.args, NoMidiSystem());
        EXPECT_EQ(run.code, c.code) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.err, c.err);
        // The monitor prints what it is sent, so empty output shows that no message went out
        // before the error.
        EXPECT_EQ(run.out, "") << "nothing sent";
    }
}

TEST_F(MonitorCliTest, CtrlCStopsAfterTheCurrentMessageAndExits130)
{
    // 200 messages take at least 3 s; Ctrl-C comes after the third has been printed.
    examples::Bytes bytes;
    // The mask keeps the third byte a MIDI data byte, below 0x80: 128 becomes 0 and 199 becomes
    // 0x47. Four bytes each make the 800 expected below.
    for (int i = 0; i < 200; ++i)
        bytes.insert(bytes.end(), {0xF0, 0x7D, static_cast<uint8_t>(i & 0x7F), 0xF7});
    const auto file = dir.Write("long.syx", bytes);

    // The preset gives the run a store sequence to leave out when it is stopped.
    CliProcess process({"send", "--preset", "1", "--controller", "bcr", file}, NoMidiSystem());
    ASSERT_TRUE(process.WaitForOutputLines(3, std::chrono::seconds(20))) << process.Out();
    process.Interrupt();
    const CliResult run = process.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.code, 130) << run.err;
    size_t sent = 0;
    size_t bytesSent = 0;
    // Where the stop falls depends on timing, so the two numbers are read from the message first.
    // The match says nothing about the text after the second number; the comparison that follows
    // rebuilds the whole line to check it.
    ASSERT_EQ(std::sscanf(run.err.c_str(), "patchloft-cli: stopped after message %zu of 200 (%zu of 800 bytes)", &sent,
                          &bytesSent),
              2)
        << run.err;
    EXPECT_EQ(run.err, "patchloft-cli: stopped after message " + std::to_string(sent) + " of 200 (" +
                           std::to_string(bytesSent) + " of 800 bytes); the store sequence was not sent\n");
    EXPECT_GE(sent, 3u);
    EXPECT_LT(sent, 200u);
    // Whole messages only: 5 sent must be reported as 20 bytes.
    EXPECT_EQ(bytesSent, sent * 4);
    EXPECT_EQ(Lines(run.out).size(), sent) << "the monitor printed exactly the messages sent";
    // The file's own messages print no BCL text, so any found here would come from the store
    // sequence.
    EXPECT_THAT(run.out, testing::Not(HasSubstr("BCL"))) << "no store sequence";
}

TEST_F(MonitorCliTest, DumpOfTheShippedPresetPrintsItsBclLines)
{
    const CliResult run = RunCli({"dump", kExamples + "/bcr2000-preset.syx"}, NoMidiSystem());
    EXPECT_EQ(run.code, 0) << run.err;
    const auto lines = examples::Bcr2000PresetLines();
    // The two spaces before and the newline after tie each match to the end of a printed line, so
    // a text that merely begins like the expected one does not pass.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_THAT(run.out, HasSubstr("  BCL " + std::to_string(i) + ": " + lines[i] + "\n"));
    EXPECT_THAT(run.out, HasSubstr("54 messages, 1462 bytes; 54 BCL lines; controller BCR-2000\n"));
}

}  // namespace
}  // namespace patchloft::test

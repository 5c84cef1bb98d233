// Command lines: usage errors (exit 2, one line naming the problem), help and version, and
// the options as the commands get them.
#include "ReceiveCommand.h"
#include "SendCommand.h"
#include "CliTestSupport.h"

#include <gmock/gmock.h>

using testing::HasSubstr;

namespace {

struct UsageCase {
    std::vector<std::string> args;
    std::string who;   // how the line starts
    std::string text;  // what it must say
};

// CliTest is already a fixture, so only the parameter interface is added; TestWithParam would
// bring in a second testing::Test base.
class UsageErrorTest : public CliTest, public testing::WithParamInterface<UsageCase> {};

// Runs one wrong command line through the whole program and checks the exit status, both streams
// and the calls the MIDI backend recorded.
TEST_P(UsageErrorTest, ExitsTwoWithOneLineAndSendsNothing)
{
    const auto& c = GetParam();
    const CliRun run = Run(c.args);
    EXPECT_EQ(run.code, cli::kExitUsage);
    EXPECT_EQ(run.out, "");
    // rfind from position 0 can match only at the start, so this is a prefix test. The ": "
    // matters: "patchloft-cli: " does not match a line that starts with "patchloft-cli send: ".
    EXPECT_EQ(run.err.rfind(c.who + ": ", 0), 0u) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.text));
    EXPECT_THAT(run.err, HasSubstr("--help"));
    // Must come before the newline check: on an empty string size() - 1 wraps round to npos, which
    // is also what find gives, and the check would pass.
    ASSERT_FALSE(run.err.empty());
    // The first newline has to be the last character, which rules out both a second line and a
    // missing line end.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_TRUE(backend->Calls().empty()) << "no port is touched";
}

// The start of the line tells who refused: the program itself while no command is known, the
// command once its name has been read.
const std::string kProgram = "patchloft-cli";
const std::string kSend = "patchloft-cli send";
const std::string kReceive = "patchloft-cli receive";

// The numbers 0 and 33 lie just outside the preset range, and "5x" makes sure that digits with
// something after them are not read as 5. Where --verify, --handshake or --input meets --monitor,
// one message names all three, so the --handshake case looks for the text that starts with
// --verify. --port has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrorTest,
    testing::Values(UsageCase{{}, kProgram, "no command given"},
                    UsageCase{{"frob"}, kProgram, "unknown command 'frob'"},
                    UsageCase{{"--frob"}, kProgram, "unknown option --frob"},
                    UsageCase{{"send"}, kSend, "nothing to send"},
                    UsageCase{{"send", "--frob", "a.syx"}, kSend, "unknown option --frob"},
                    UsageCase{{"send", "a.syx", "b.syx"}, kSend, "unexpected argument 'b.syx'"},
                    UsageCase{{"send", "a.syx", "--port"}, kSend, "--port needs a value"},
                    UsageCase{{"send", "--preset", "5"}, kSend, "--preset needs --controller"},
                    UsageCase{{"send", "--controller", "bcf", "a.syx"}, kSend, "--controller goes with --preset"},
                    UsageCase{{"send", "--preset", "0", "--controller", "bcr"}, kSend, "--preset must be a number from 1 to 32"},
                    UsageCase{{"send", "--preset", "33", "--controller", "bcr"}, kSend, "not '33'"},
                    UsageCase{{"send", "--preset", "5x", "--controller", "bcr"}, kSend, "not '5x'"},
                    UsageCase{{"send", "--preset", "5", "--controller", "bcx"}, kSend, "--controller must be bcr or bcf"},
                    UsageCase{{"send", "--monitor", "--port", "0", "a.syx"}, kSend, "--monitor goes without --port"},
                    UsageCase{{"send", "--monitor", "--verify", "a.syx"}, kSend, "--monitor goes without --verify"},
                    UsageCase{{"send", "--monitor", "--handshake", "a.syx"}, kSend, "--monitor goes without --verify"},
                    UsageCase{{"send", "--monitor", "--input", "x", "--preset", "1", "--controller", "bcr"}, kSend,
                              "--monitor goes without --verify, --handshake and --input"},
                    UsageCase{{"dump"}, "patchloft-cli dump", "missing FILE"},
                    UsageCase{{"dump", "a.syx", "b.syx"}, "patchloft-cli dump", "unexpected argument"},
                    UsageCase{{"ports", "extra"}, "patchloft-cli ports", "unexpected argument 'extra'"},
                    UsageCase{{"ports", "--input=yes"}, "patchloft-cli ports", "--input takes no value"},
                    UsageCase{{"receive"}, kReceive, "missing FILE"},
                    UsageCase{{"receive", "--timeout", "-1", "f.syx"}, kReceive, "--timeout must be a number"},
                    UsageCase{{"receive", "--timeout", "soon", "f.syx"}, kReceive, "not 'soon'"},
                    UsageCase{{"receive", "--force=1", "f.syx"}, kReceive, "--force takes no value"}));

TEST_F(CliTest, HelpAndVersionGoToStandardOutput)
{
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // Help is reached by option, short option and word, and also after other options: "send --port
    // x -h" prints the help and does not look for a port x. The first word of each case labels its
    // failures, so no case may have empty args.
    const Case cases[] = {
        {{"--help"}, "Usage: patchloft-cli COMMAND"},
        {{"-h"}, "Exit status: 0 done, 1 an error"},
        {{"help"}, "receive [--port PORT]"},
        {{"send", "--help"}, "Usage: patchloft-cli send [--port PORT | --monitor] [--preset N --controller bcr|bcf [--store-anyway]] [FILE]"},
        {{"send", "--port", "x", "-h"}, "Ctrl-C stops after the message"},
        {{"ports", "--help"}, "--input"},
        {{"dump", "--help"}, "Usage: patchloft-cli dump [--bcl] FILE"},
        {{"receive", "--help"}, "--force"},
        {{"--version"}, "patchloft-cli 1.0.0\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.code, cli::kExitOk) << c.args[0];
        EXPECT_THAT(run.out, HasSubstr(c.text));
        EXPECT_EQ(run.err, "");
    }
    // The backend keeps its calls over all the runs of a test, so one check after the loop covers
    // every case.
    EXPECT_TRUE(backend->Calls().empty());
}

TEST(ArgumentsTest, SendOptions)
{
    // Both ways to give a value are used: "--port=USB Synth" in one word, the space being part of
    // the name, and "--preset" with its value in the next word.
    const auto all = cli::ParseSendOptions({"--port=USB Synth", "--preset", "32", "--controller", "bcf", "x.syx"});
    EXPECT_EQ(all.port, "USB Synth");
    EXPECT_EQ(all.preset, 32);
    EXPECT_EQ(all.controller, bcl::Controller::BCF2000);
    EXPECT_EQ(all.file, "x.syx");

    const auto fileOnly = cli::ParseSendOptions({"x.syx"});
    // Options not given stay empty instead of getting a default, so the command can tell "no port
    // named" from a port that was named.
    EXPECT_FALSE(fileOnly.port.has_value());
    EXPECT_FALSE(fileOnly.preset.has_value());
    EXPECT_FALSE(fileOnly.monitor);
    // --monitor excludes the port options but not a file or a store sequence, so this combination
    // must parse.
    EXPECT_TRUE(cli::ParseSendOptions({"--monitor", "--preset", "3", "--controller", "bcr", "x.syx"}).monitor);

    // A preset with its controller is enough to send, so the file may be missing here, while a
    // bare "send" is refused with "nothing to send".
    const auto storeOnly = cli::ParseSendOptions({"--preset", "1", "--controller", "bcr"});
    EXPECT_FALSE(storeOnly.file.has_value());
    EXPECT_EQ(storeOnly.controller, bcl::Controller::BCR2000);

    // After "--" every word is a file name, even one that looks like an option.
    EXPECT_EQ(cli::ParseSendOptions({"--", "-odd.syx"}).file, "-odd.syx");
}

TEST(ArgumentsTest, ReceiveOptions)
{
    const auto defaults = cli::ParseReceiveOptions({"in.syx"});
    // The time is given in seconds and held in milliseconds; without the option it is 5 seconds.
    EXPECT_EQ(defaults.timeout, std::chrono::milliseconds(5000));
    EXPECT_FALSE(defaults.force);
    EXPECT_EQ(defaults.file, "in.syx");

    // Fractions of a second count: 0.25 becomes 250 ms. The port stays text even when it looks
    // like a number.
    const auto given = cli::ParseReceiveOptions({"--timeout", "0.25", "--force", "--port", "2", "in.syx"});
    EXPECT_EQ(given.timeout, std::chrono::milliseconds(250));
    EXPECT_TRUE(given.force);
    EXPECT_EQ(given.port, "2");
    // 0 means waiting without end, so it has to stay exactly 0. The next case is 0.1 ms, which
    // plain truncation would also turn into 0; it must be rounded up to 1 ms instead.
    EXPECT_EQ(cli::ParseReceiveOptions({"--timeout=0", "in.syx"}).timeout, std::chrono::milliseconds(0));
    EXPECT_EQ(cli::ParseReceiveOptions({"--timeout=0.0001", "in.syx"}).timeout, std::chrono::milliseconds(1))
        << "a short time is not taken for 0 (no end)";
}

}  // namespace

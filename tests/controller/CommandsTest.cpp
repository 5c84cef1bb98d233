// patchloft-cli identify, send --verify/--handshake and backup against the simulated
// controller on the in-process test backend.
#include "BackupCommand.h"
#include "BclText.h"
#include "ControllerCommandsTest.h"
#include "Dialogue.h"
#include "IdentifyCommand.h"
#include "PortMatch.h"
#include "SendCommand.h"

#include <gmock/gmock.h>

#include <functional>

using namespace controller;
using namespace std::chrono_literals;
using testing::HasSubstr;

// Both units hear the same request on one port, so the listing goes on until the timeout instead
// of ending with the first answer. With --port given, the result lines carry no port name.
TEST_F(ControllerCommandsTest, IdentifyPrintsEachUnit)
{
    // A unit's id counts from 0 but is printed from 1: id 15 shows as device 16, and the fixture's
    // unit with id 0 as device 1.
    bcsim::SimulatedController bcf(kModelBcf2000, 15);
    Start({&unit, &bcf});
    const CliRun run = Run({"identify", "--port", "BC Port", "--timeout", "0.3"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCR-2000\tdevice 1\tBCR2000 1.10\nBCF-2000\tdevice 16\tBCF2000 1.10\n");
    ExpectOnlyDialogueCommands();
}

// Without --port each result line starts with the name of the output that was asked, since units
// behind different ports could otherwise not be told apart.
TEST_F(ControllerCommandsTest, IdentifyWithoutAPortAsksEveryOutputThatPairs)
{
    // Outputs 0 and 2 pair (by name, by client); 1 pairs with nothing. The unit is behind 2.
    UseBackend({"Synth", "Keys:in", "bcsim:in"}, {"Synth", "bcsim:out", "Simulator listen"});
    bcsim::SimulatedController bcf(kModelBcf2000, 3);
    // The three numbers are ports: the output whose messages reach the simulator (2, bcsim:in),
    // the input it listens on (2, Simulator listen) and the input its answers come back on (1,
    // bcsim:out). The last must be the one that pairs with the output, or the command would wait
    // on the wrong input.
    simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 2, 2, 1,
                                                          std::vector<bcsim::SimulatedController*>{&unit, &bcf});
    const CliRun run = Run({"identify", "--timeout", "0.2"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "bcsim:in\tBCR-2000\tdevice 1\tBCR2000 1.10\nbcsim:in\tBCF-2000\tdevice 4\tBCF2000 1.10\n");
    EXPECT_EQ(run.err, "");
    // The backend records its calls in order, so the list shows both which outputs were opened and
    // in what sequence.
    std::vector<int> opened;
    for (const auto& call : backend->Calls("open-out"))
        opened.push_back(call.port);
    EXPECT_EQ(opened, (std::vector<int>{0, 2})) << "only the outputs that pair, in turn";

    // With the simulator gone the ports remain but nobody answers. The message counts the 2
    // outputs that were asked, not the 3 that exist, and the time is a bound for each of them.
    simulator.reset();
    const CliRun none = Run({"identify", "--timeout", "0.2"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "patchloft-cli: no controller answered on any of the 2 output ports that pair with an "
                        "input (within 0.2 s each)\n");

    // Here neither the names nor the clients match, so there is no output to ask and the error
    // asks for the ports instead of reporting silence.
    UseBackend({"Synth:out 1", "Keys"}, {"Other:in"});
    const CliRun unpaired = Run({"identify"});
    EXPECT_EQ(unpaired.code, 1);
    EXPECT_EQ(unpaired.err, "patchloft-cli: no output port pairs with an input port; give --port PORT (and --input PORT)\n");
}

TEST_F(ControllerCommandsTest, IdentifyWithoutAnAnswer)
{
    // An empty list sets up the usual ports with no unit behind them, so the command runs into its
    // timeout.
    Start({});
    const CliRun run = Run({"identify", "--timeout", "0.2"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    // The input is the paired one here, so the message names just the port that was asked.
    EXPECT_EQ(run.err, "patchloft-cli: no controller answered on BC Port within 0.2 s\n");
    // With an input of its own choice, the text names where it listened.
    const CliRun apart = Run({"identify", "--input", "Simulator listen", "--timeout", "0.2"});
    EXPECT_EQ(apart.code, 1);
    EXPECT_EQ(apart.err,
              "patchloft-cli: no controller answered on BC Port within 0.2 s (listening on Simulator listen)\n");
}

// Verifying needs a way to hear the answers. If no input can be tied to the output, the command
// must stop before the first message goes out, and list the inputs by the numbers that --input
// accepts.
TEST_F(ControllerCommandsTest, AnInputThatDoesNotPairNeedsInput)
{
    UseBackend({"Synth:out 1"}, {"Other:in", "Keys:in"});
    const std::string path = WriteFile("setup.syx", bcsim::BclFile(kSetup));
    const CliRun run = Run({"send", "--verify", path});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "patchloft-cli: No input port pairs with output port Synth:out 1; give --input PORT "
                       "(the input ports: 0 Other:in, 1 Keys:in)\n");
    EXPECT_TRUE(Sent().empty());
    // A plain send listens to nothing, so --input without --verify, --handshake or --preset is a
    // usage error. So is a timeout of 0 for identify, which would leave no time for an answer.
    EXPECT_EQ(Run({"send", "--input", "0", path}).code, cli::kExitUsage);
    EXPECT_EQ(Run({"identify", "--timeout", "0"}).code, cli::kExitUsage);
}

TEST_F(ControllerCommandsTest, VerifyClean)
{
    Start({&unit});
    const std::string path = WriteFile("setup.syx", bcsim::BclFile(kSetup));
    // The 7 lines of kSetup go out with 3 more for storing to preset 5, which makes 10; the sends
    // without --preset below count 7.
    const CliRun run = Run({"send", "--verify", "--preset", "5", "--controller", "bcr", path});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCL lines sent: 10, answered: 10, with errors: 0\n");
    ExpectOnlyDialogueCommands();
}

TEST_F(ControllerCommandsTest, VerifyShowsEachErrorAndLineWithoutAnswer)
{
    unit.SetFaults({.errorAt = 4, .errorCode = 11, .lostAt = {2}});
    Start({&unit});
    const CliRun run = Run({"send", "--verify", "--input", "BC Port", WriteFile("setup.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 1);
    // An answer that reports an error still counts as an answer: 7 sent less the 1 lost gives 6
    // answered, 1 of them with an error. Either kind of trouble makes the exit code 1.
    EXPECT_EQ(run.out, "BCL lines sent: 7, answered: 6, with errors: 1\n"
                       "error at BCL line 4 \"  .easypar CC 1 1 0 127 absolute\": 11 value out of range\n"
                       "no answer to BCL line 2 \"  .name 'Test'\"\n");
}

// The messages are addressed to a BCR-2000, but a BCF-2000 sits on the port. Its answers are shown
// for what they are and never counted as answers to the lines, not even the one that says no
// error.
TEST_F(ControllerCommandsTest, TheOtherModelsAnswerIsShownAsWhatItIs)
{
    bcsim::SimulatedController bcf(kModelBcf2000, 0);
    Start({&bcf});
    const std::string path = WriteFile("setup.syx", bcsim::BclFile({"$rev R1", "$end"}));
    const CliRun verify = Run({"send", "--verify", path});
    EXPECT_EQ(verify.code, 1);
    // Two lines went out and two answers came, yet answered stays 0 because both came from the
    // other model.
    EXPECT_EQ(verify.out, "BCL lines sent: 2, answered: 0, with errors: 0\n"
                          "the BCF-2000 on this port answered: 5 wrong revision, to BCL line 0 ($rev R1) for a BCR-2000\n"
                          "the BCF-2000 on this port answered: 0 no error, to BCL line 1 ($end) for a BCR-2000\n");
    // A handshake ends at the first such answer, so the second message is not sent: 1 of 2 had
    // gone out.
    const CliRun handshake = Run({"send", "--handshake", path});
    EXPECT_EQ(handshake.code, 1);
    EXPECT_EQ(handshake.err, "patchloft-cli: The BCF-2000 on this port answered: 5 wrong revision, to BCL line 0 "
                             "($rev R1) for a BCR-2000; 1 of 2 messages had gone out\n");
}

// No further message follows the last line, so it would be easy to finish without waiting for its
// answer; the count would then be 1 of 2 instead of 2 of 2.
TEST_F(ControllerCommandsTest, HandshakeWaitsForTheLastAnswerAsForEveryOther)
{
    // The delay must stay below the handshake's bound of 1 s for one answer, yet be long enough
    // that a shorter wait at the end would miss it.
    unit.SetFaults({.delay = 800ms});  // under the bound of 1 s
    Start({&unit});
    const CliRun run = Run({"send", "--handshake", WriteFile("setup.syx", bcsim::BclFile({"$rev R1", "$end"}))});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "BCL lines sent: 2, answered: 2, with errors: 0\n");
}

TEST_F(ControllerCommandsTest, HandshakeStopsAtALineWithoutAnswer)
{
    // A silent unit answers nothing. The handshake sends a line only after the one before it was
    // answered, so a single message goes out and the remaining 6 are held back.
    unit.SetFaults({.silent = true});
    Start({&unit});
    const CliRun run = Run({"send", "--handshake", WriteFile("setup.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "patchloft-cli: The controller did not answer BCL line 0 ($rev R1) within 1 s; 1 of 7 messages had gone out\n");
    EXPECT_EQ(Sent().size(), 1U);
}

// kSetup as a text from another system: a blank line first, CR LF line ends, a blank line
// between the third and the fourth line; so BCL line i stands on text line i + 2 up to line 2,
// and on i + 3 after it.
std::string SetupText()
{
    std::string text = "\r\n";
    for (size_t i = 0; i < kSetup.size(); ++i)
        text += kSetup[i] + (i == 2 ? "\r\n\r\n" : "\r\n");
    return text;
}

TEST_F(ControllerCommandsTest, TheControllerAnswersATextsLinesAndTheReportNamesThem)
{
    // The same faults as for the .syx file above, so that the two reports differ just in the text
    // line and path added to each entry.
    unit.SetFaults({.errorAt = 4, .errorCode = 11, .lostAt = {2}});
    Start({&unit});
    const std::string text = SetupText();
    const std::string path = WriteFile("setup.bcl", Bytes(text.begin(), text.end()));
    const CliRun run = Run({"send", "--verify", path});
    EXPECT_EQ(run.code, 1);
    // The report gives two numbers that must not be confused: the BCL index the unit answers with,
    // and the line a person finds in an editor, counted from 1 with the blank lines included.
    EXPECT_EQ(run.out, "BCL lines sent: 7, answered: 6, with errors: 1\n"
                       "error at BCL line 4 \"  .easypar CC 1 1 0 127 absolute\" (line 7 of " + path +
                           "): 11 value out of range\n"
                       "no answer to BCL line 2 \"  .name 'Test'\" (line 4 of " + path + ")\n");
    // The unit got each line of the text as one BCL line, indexes from 0.
    std::vector<std::pair<int, std::string>> expected;
    // Blank lines are not sent and use up no index, and the CR is no part of a line, so the unit
    // must have received exactly kSetup numbered from 0 to 6.
    for (size_t i = 0; i < kSetup.size(); ++i)
        expected.emplace_back(static_cast<int>(i), kSetup[i]);
    EXPECT_EQ(unit.Received(), expected);
    // CutAtF7 splits the file's bytes at the end byte of each SysEx message, which gives the same
    // list of messages that Sent() returns.
    EXPECT_EQ(Sent(), support::CutAtF7(bcsim::BclFile(kSetup))) << "the same bytes as the .syx of these lines";
}

// Several files in one send: the report names the file of every line it shows, and a BCL
// text's line there; the lines of both files and the one store sequence are all counted.
TEST_F(ControllerCommandsTest, WithSeveralFilesTheReportNamesEachLinesFile)
{
    unit.SetFaults({.errorAt = 4, .errorCode = 11, .lostAt = {2}});
    Start({&unit});
    const std::string first = WriteFile("first.syx", bcsim::BclFile({"$rev R1", "$end"}));
    const std::string text = SetupText();
    const std::string second = WriteFile("second.bcl", Bytes(text.begin(), text.end()));
    const CliRun run = Run({"send", "--verify", first, second});
    EXPECT_EQ(run.code, 1);
    // The totals span both files: 2 + 7 lines make 9, and the one lost answer leaves 8.
    EXPECT_EQ(run.out, "BCL lines sent: 9, answered: 8, with errors: 1\n"
                       "error at BCL line 4 \"  .easypar CC 1 1 0 127 absolute\" (line 7 of " + second +
                           "): 11 value out of range\n"
                       "no answer to BCL line 2 \"  .name 'Test'\" (line 4 of " + second + ")\n");

    // A .syx file has no text lines to point to, so the report names just the file.
    const std::string third = WriteFile("third.syx", bcsim::BclFile(kSetup));
    const CliRun syx = Run({"send", "--verify", first, third});
    EXPECT_EQ(syx.code, 1);
    EXPECT_THAT(syx.out, HasSubstr("error at BCL line 4 \"  .easypar CC 1 1 0 127 absolute\" (in " + third + "): 11"));
    EXPECT_THAT(syx.out, HasSubstr("no answer to BCL line 2 \"  .name 'Test'\" (in " + third + ")\n"));

    // A file's name is shown as every outside text is: no control byte of it reaches the terminal.
    const std::string hostile = WriteFile("se\x1b]0;x\x07t.syx", bcsim::BclFile(kSetup));
    // The name holds an ESC and a BEL, which a terminal would act on. They must be printed as the
    // visible text \x1B and \x07, while the file itself is still found under its real name.
    const CliRun named = Run({"send", "--verify", first, hostile});
    EXPECT_EQ(named.code, 1);
    EXPECT_EQ(named.out.find('\x1b'), std::string::npos) << named.out;
    EXPECT_THAT(named.out, HasSubstr("se\\x1B]0;x\\x07t.syx)"));

    unit.SetFaults({.silent = true});
    const CliRun handshake = Run({"send", "--handshake", first, third});
    EXPECT_EQ(handshake.code, 1);
    EXPECT_EQ(handshake.err, "patchloft-cli: The controller did not answer BCL line 0 ($rev R1, in " + first +
                                 ") within 1 s; 1 of 9 messages had gone out\n");
}

TEST_F(ControllerCommandsTest, AHandshakeOnATextNamesTheLineLeftWithoutAnswer)
{
    unit.SetFaults({.silent = true});
    Start({&unit});
    const std::string text = SetupText();
    const std::string path = WriteFile("setup.txt", Bytes(text.begin(), text.end()));
    const CliRun run = Run({"send", "--handshake", path});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "patchloft-cli: The controller did not answer BCL line 0 ($rev R1, line 2 of " + path +
                           ") within 1 s; 1 of 7 messages had gone out\n");
    EXPECT_EQ(Sent().size(), 1U);
}

// A round trip: a preset is fetched, sent back and fetched again as the current one, and the bytes
// must be the same at both ends.
TEST_F(ControllerCommandsTest, BackupWritesAFileThatSendsBackClean)
{
    Start({&unit});
    const auto path = dir / "preset3.syx";
    const CliRun run = Run({"backup", "--preset", "3", path.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadFile(path), bcsim::BclFile(unit.Preset(3)));
    EXPECT_THAT(run.out, HasSubstr("Backed up preset 3 of the BCR-2000 (device 1): 14 lines"));

    const CliRun back = Run({"send", "--handshake", path.string()});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "BCL lines sent: 14, answered: 14, with errors: 0\n");
    // Compared in the unit itself, since a clean count of answers does not show that the lines
    // arrived as they were.
    EXPECT_EQ(unit.Current(), unit.Preset(3));

    // This relies on the send above having made preset 3 the unit's current state, which is why
    // the file must come out the same. The path exists by now, so --force is needed.
    const CliRun current = Run({"backup", "--preset", "current", "--force", path.string()});
    EXPECT_EQ(current.code, 0) << current.err;
    EXPECT_EQ(ReadFile(path), bcsim::BclFile(unit.Preset(3)));
    ExpectOnlyDialogueCommands();
}

TEST_F(ControllerCommandsTest, ABackupAsBclTextSendsBackTheSameBytesAsTheSameBackupAsSysEx)
{
    Start({&unit});
    const auto text = dir / "preset3.bcl";
    const auto sysex = dir / "preset3.syx";
    const CliRun toText = Run({"backup", "--preset", "3", text.string()});
    EXPECT_EQ(toText.code, 0) << toText.err;
    // The expected text is built from the unit's own lines rather than read from the output, so a
    // line dropped or changed by the backup shows.
    const std::string written = bcl::WriteBclText(unit.Preset(3));
    EXPECT_EQ(ReadFile(text), Bytes(written.begin(), written.end())) << "the unit's lines, one a line, LF after each";
    EXPECT_EQ(Run({"backup", "--preset", "3", sysex.string()}).code, 0);
    EXPECT_EQ(ReadFile(sysex), bcsim::BclFile(unit.Preset(3)));

    // Sent back, both put the same messages on the wire, byte for byte.
    backend->ClearCalls();
    const CliRun fromText = Run({"send", "--handshake", text.string()});
    EXPECT_EQ(fromText.code, 0) << fromText.err;
    // Kept in a variable because the next ClearCalls wipes the record it came from.
    const auto wireOfText = Sent();
    backend->ClearCalls();
    EXPECT_EQ(Run({"send", "--handshake", sysex.string()}).code, 0);
    EXPECT_EQ(wireOfText, Sent());
    // Two wrong sends could agree with each other, so the messages are also held against the
    // unit's own preset.
    EXPECT_EQ(wireOfText, support::CutAtF7(bcsim::BclFile(unit.Preset(3))));
    EXPECT_EQ(fromText.out, "BCL lines sent: 14, answered: 14, with errors: 0\n");
}

TEST_F(ControllerCommandsTest, TheFormatOfABackupFollowsItsNameUnlessFormatSaysOtherwise)
{
    Start({&unit});
    const std::string text = bcl::WriteBclText(unit.Preset(1));
    const Bytes asText(text.begin(), text.end());
    const Bytes asSysEx = bcsim::BclFile(unit.Preset(1));
    struct Case {
        std::string name;
        std::vector<std::string> format;
        Bytes bytes;
    };
    // The ending is matched without regard to case (b.TXT), a name without an ending gives SysEx,
    // and --format wins over the name in both directions and in both spellings, with a space or
    // with an equals sign.
    const std::vector<Case> cases = {
        {"a.bcl", {}, asText},
        {"b.TXT", {}, asText},
        {"c.syx", {}, asSysEx},
        {"d", {}, asSysEx},
        {"e.bcl", {"--format", "syx"}, asSysEx},
        {"f.syx", {"--format=bcl"}, asText},
    };
    // Each case writes to a name of its own, as a second backup to the same one would be refused
    // without --force.
    for (const auto& c : cases) {
        std::vector<std::string> args{"backup", "--preset", "1"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.push_back((dir / c.name).string());
        const CliRun run = Run(args);
        EXPECT_EQ(run.code, 0) << c.name << ": " << run.err;
        EXPECT_EQ(ReadFile(dir / c.name), c.bytes) << c.name;
    }
    // The ending .txt selects BCL text, but txt is not a value that --format takes.
    const CliRun wrong = Run({"backup", "--preset", "1", "--format", "txt", (dir / "g").string()});
    EXPECT_EQ(wrong.code, cli::kExitUsage);
    EXPECT_THAT(wrong.err, HasSubstr("--format must be syx or bcl, not 'txt'"));
}

TEST_F(ControllerCommandsTest, BackupLeavesNoFileAfterAnError)
{
    Start({&unit});
    // An existing file is refused before the controller is asked for anything, so the record of
    // sent messages is still empty afterwards.
    const std::string existing = WriteFile("old.syx", {0xF0, 0xF7});
    const CliRun refused = Run({"backup", "--preset", "1", existing});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "patchloft-cli: File " + existing + " exists; give --force to overwrite it\n");
    EXPECT_TRUE(Sent().empty());

    // The unit breaks off after 4 of the preset's 14 lines. A preset is complete when its $end has
    // come, so the shorter one is an error and not a short backup.
    unit.SetFaults({.stopBackupAfter = 4});
    const auto cut = dir / "cut.syx";
    const CliRun stopped = Run({"backup", "--preset", "2", cut.string()});
    EXPECT_EQ(stopped.code, 1);
    EXPECT_EQ(stopped.err, "patchloft-cli: The controller stopped after 4 lines of preset 2, before \"$end\"; " +
                               cut.string() + " was not written\n");
    EXPECT_FALSE(std::filesystem::exists(cut));
    // --force permits replacing the file, but just with a complete preset: a fetch that fails must
    // not cost the user the old backup.
    const CliRun forced = Run({"backup", "--preset", "2", "--force", existing});
    EXPECT_EQ(forced.code, 1);
    EXPECT_EQ(ReadFile(existing), (Bytes{0xF0, 0xF7}));  // as it was
}

// Until the whole preset has come, FILE is not there (nor, with --force, changed), so a backup
// killed in the middle leaves nothing that blocks the next one.
TEST_F(ControllerCommandsTest, BackupFileAppearsOnlyWhenComplete)
{
    Start({&unit});
    const auto path = dir / "preset4.syx";
    const std::string existing = WriteFile("old.syx", {0xF0, 0xF7});
    // Looked at when the first request goes out, the dialogue under way.
    std::function<bool()> look;
    std::vector<bool> seen;
    // The hook runs inside the command's own calls, which lets the test look at the directory in
    // the middle of a backup. Returning nullopt lets the call go on as usual.
    mmsys::SetFaultHook([&](const char* call) -> std::optional<mmsys::MMRESULT> {
        if (std::string(call) == "midiOutLongMsg" && look) {
            seen.push_back(look());
            look = nullptr;
        }
        return std::nullopt;
    });
    look = [&] { return !std::filesystem::exists(path); };
    const CliRun run = Run({"backup", "--preset", "4", path.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    look = [&] { return ReadFile(existing) == Bytes{0xF0, 0xF7}; };
    const CliRun forced = Run({"backup", "--preset", "4", "--force", existing});
    EXPECT_EQ(forced.code, 0) << forced.err;
    // The hook refers to look and seen, which are locals of this test, so it must be taken out
    // before they go.
    mmsys::SetFaultHook(nullptr);
    // Two entries also prove that the hook ran in both backups; had it not run, a bare check of
    // the values would pass unnoticed.
    EXPECT_EQ(seen, (std::vector<bool>{true, true})) << "not there, and the old one as it was";
    EXPECT_EQ(ReadFile(path), bcsim::BclFile(unit.Preset(4)));
    EXPECT_EQ(ReadFile(existing), bcsim::BclFile(unit.Preset(4)));
    // Two entries in the directory, the two backups: whatever was written on the way has been
    // renamed or removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

TEST_F(ControllerCommandsTest, BackupWithoutAController)
{
    Start({});
    const auto path = dir / "none.syx";
    const CliRun run = Run({"backup", "--preset", "current", path.string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "patchloft-cli: no controller answered on BC Port within 2 s\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    // In turn: no --preset, a preset above 32, and no file. The three have 2, 4 and 3 arguments,
    // so the printed size tells which one failed.
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"backup", path.string()}, {"backup", "--preset", "33", path.string()}, {"backup", "--preset", "1"}})
        EXPECT_EQ(Run(wrong).code, cli::kExitUsage) << wrong.size();
}

TEST_F(ControllerCommandsTest, OptionsOfTheNewCommands)
{
    // A handshake checks the answers too, so --handshake alone also turns verify on.
    const auto send = cli::ParseSendOptions({"--handshake", "--input", "BC", "x.syx"});
    EXPECT_TRUE(send.verify);
    EXPECT_TRUE(send.handshake);
    EXPECT_EQ(send.input, "BC");
    const auto plain = cli::ParseSendOptions({"x.syx"});
    EXPECT_FALSE(plain.verify);
    EXPECT_FALSE(plain.handshake);

    // Defaults: a wait of 1 s and no port, which makes identify ask the outputs that pair.
    const auto identify = cli::ParseIdentifyOptions({});
    EXPECT_EQ(identify.timeout, 1000ms);
    EXPECT_FALSE(identify.port);
    // Seconds may have a fraction: 2.5 becomes 2500 ms.
    EXPECT_EQ(cli::ParseIdentifyOptions({"--timeout=2.5", "--port", "1", "--input", "2"}).timeout, 2500ms);

    // The current preset is held as an empty value, not as a number such as 0, which is no valid
    // preset.
    const auto current = cli::ParseBackupOptions({"--preset", "current", "out.syx"});
    EXPECT_FALSE(current.preset);
    EXPECT_FALSE(current.force);
    EXPECT_EQ(current.file, "out.syx");
    const auto numbered = cli::ParseBackupOptions({"--force", "--preset=32", "out.syx"});
    EXPECT_EQ(numbered.preset, 32);
    EXPECT_TRUE(numbered.force);

    struct Wrong {
        std::vector<std::string> args;
        std::string error;
    };
    // The first argument is the command, from which the loop also builds the start and end of the
    // expected message. The lower bound of --timeout depends on the command: receive accepts 0,
    // identify does not. An option counts as given twice whichever way its value is written.
    const std::vector<Wrong> wrong{
        {{"backup", "--preset", "0", "f"}, "--preset must be a number from 1 to 32, current or all, not '0'"},
        {{"backup", "f"}, "--preset N (1 to 32), --preset current or --preset all is needed"},
        {{"backup", "--preset", "1"}, "missing FILE"},
        {{"backup", "--preset", "all"}, "missing DIR"},
        {{"backup", "--preset", "all", "a", "b"}, "unexpected argument 'b'"},
        {{"identify", "--timeout", "0"}, "--timeout must be a number of seconds (more than 0 to 86400), not '0'"},
        {{"identify", "--timeout", "x"}, "--timeout must be a number of seconds (more than 0 to 86400), not 'x'"},
        {{"receive", "--timeout", "-1", "f"}, "--timeout must be a number of seconds (0 to 86400), not '-1'"},
        {{"identify", "--port", "1", "--port", "2"}, "--port is given twice"},
        {{"send", "--verify", "--verify", "f"}, "--verify is given twice"},
        {{"receive", "--timeout=1", "--timeout", "2", "f"}, "--timeout is given twice"},
        {{"identify", "extra"}, "unexpected argument 'extra'"},
        {{"send", "--input", "1", "f"}, "--input goes with --verify, --handshake or --preset"},
        {{"send", "--store-anyway", "--verify", "f"}, "--store-anyway goes with --preset"},
    };
    for (const auto& w : wrong) {
        const CliRun run = Run(w.args);
        EXPECT_EQ(run.code, cli::kExitUsage) << w.error;
        EXPECT_EQ(run.err, "patchloft-cli " + w.args[0] + ": " + w.error + " (see 'patchloft-cli " + w.args[0] +
                               " --help')\n");
    }
    // Each command must appear in its own help and also in the list of the general help.
    for (const std::string command : {"identify", "backup"}) {
        const CliRun help = Run({command, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_THAT(help.out, HasSubstr("Usage: patchloft-cli " + command + " "));
        EXPECT_THAT(Run({"--help"}).out, HasSubstr("\n  " + command + " "));
    }
    EXPECT_THAT(Run({"send", "--help"}).out, HasSubstr("--handshake"));
    // Neither a wrong call nor a call for help may put anything on the wire.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ControllerCommandsTest, TheOneInputOfTheOutputsClientIsPaired)
{
    // The names bcsim:in and bcsim:out differ, so the pair rests on the client, the part before
    // the colon, having a single input here.
    UseBackend({"Other:in", "bcsim:in"}, {"Other:out", "Simulator listen", "bcsim:out", "Other:out 2"});
    simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 1, 1, 2,
                                                          std::vector<bcsim::SimulatedController*>{&unit});
    const CliRun run = Run({"send", "--verify", "--port", "bcsim:in", WriteFile("setup.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCL lines sent: 7, answered: 7, with errors: 0\n");
    // Two inputs of the client "Other": none is guessed.
    const CliRun other = Run({"identify", "--port", "Other:in"});
    EXPECT_EQ(other.code, 1);
    EXPECT_THAT(other.err, HasSubstr("No input port pairs with output port Other:in; give --input PORT"));
}

TEST_F(ControllerCommandsTest, TwoUnitsBehindOneBridgeArePairedByTheirFullNames)
{
    // Two BCR2000 through PipeWire's MIDI bridge: cut to 31 bytes, both directions of both units
    // read the same, and are told apart only by the " #2" of the second listed. The inputs are
    // listed in the other order, so pairing the cut names would tie each unit to the other's input.
    const std::string unit0 = "Midi-Bridge:BCR2000 at usb-dummy_hcd.0-1, full speed:(";
    const std::string unit1 = "Midi-Bridge:BCR2000 at usb-dummy_hcd.1-1, full speed:(";
    UseBackend({unit0 + "playback_0) BCR2000 MIDI 1", unit1 + "playback_0) BCR2000 MIDI 1"},
               {unit1 + "capture_0) BCR2000 MIDI 1", "Listen 0", unit0 + "capture_0) BCR2000 MIDI 1", "Listen 1"});
    // These are the shortened names a user sees, and the checks below make sure the trap is set:
    // output 0 and input 0 read the same although they belong to different units, as do output 1
    // and input 2.
    const auto outputs = cli::PortNames(*MidiOutput());
    const auto inputs = cli::PortNames(*MidiInput());
    ASSERT_EQ(outputs[1].substr(outputs[1].size() - 3), " #2");
    ASSERT_EQ(inputs[0], outputs[0]);
    ASSERT_EQ(inputs[2], outputs[1]);
    bcsim::SimulatedController second(kModelBcr2000, 4);
    // The first unit is reached through output 0 and answers on input 2, the second through output
    // 1 and answers on input 0. Inputs 1 and 3 are where the simulators listen.
    bcsim::VirtualSimulator first(*backend, 0, 1, 2, {&unit});
    bcsim::VirtualSimulator other(*backend, 1, 3, 0, {&second});

    const CliRun every = Run({"identify", "--timeout", "0.3"});
    EXPECT_EQ(every.code, 0) << every.err;
    EXPECT_EQ(every.out, outputs[0] + "\tBCR-2000\tdevice 1\tBCR2000 1.10\n" + outputs[1] +
                             "\tBCR-2000\tdevice 5\tBCR2000 1.10\n");
    // A port number avoids the look-alike names. The device number in the answer, 1 or 5, shows
    // which unit was really reached.
    for (const int port : {0, 1}) {
        const CliRun one = Run({"identify", "--port", std::to_string(port), "--timeout", "0.3"});
        EXPECT_EQ(one.code, 0) << one.err;
        EXPECT_EQ(one.out, port == 0 ? "BCR-2000\tdevice 1\tBCR2000 1.10\n" : "BCR-2000\tdevice 5\tBCR2000 1.10\n");
    }
    const CliRun verified =
        Run({"send", "--verify", "--port", "1", WriteFile("setup.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(verified.code, 0) << verified.err;
    EXPECT_EQ(verified.out, "BCL lines sent: 7, answered: 7, with errors: 0\n");
    std::vector<int> heard;
    for (const auto& call : backend->Calls("open-in"))
        heard.push_back(call.port);
    // In order: the simulators open 1 and 3, identify without a port opens 2 and 0, the two runs
    // with --port open 2 and 0, and the verified send to output 1 opens 0.
    EXPECT_EQ(heard, (std::vector<int>{1, 3, 2, 0, 2, 0, 0})) << "each unit heard on its own input only";
}

TEST_F(ControllerCommandsTest, AnUnpairedBridgePortIsNamedInFull)
{
    // An a2j output whose unit has no capture port: the other unit's is not taken for it.
    const std::string output = "a2j:BCR2000 [24] (playback): BCR2000 MIDI 1";
    // Both names start with the client a2j, which has one input, so pairing by client alone would
    // match them. The unit named inside the port must count for a bridge.
    UseBackend({output}, {"a2j:BCF2000 [32] (capture): BCF2000 MIDI 1"});
    const CliRun run = Run({"identify", "--port", "0", "--timeout", "0.2"});
    EXPECT_EQ(run.code, 1);
    // The output is spelled out in full so that the unit can be recognised, while the inputs are
    // listed under the names PortNames gives them.
    EXPECT_EQ(run.err, "patchloft-cli: No input port pairs with output port " + output +
                           "; give --input PORT (the input ports: 0 " + cli::PortNames(*MidiInput())[0] + ")\n");
    EXPECT_TRUE(Sent().empty());
}

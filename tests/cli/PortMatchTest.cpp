// Which port --port names: index, exact name, name ignoring case, part of a name; none and
// several are errors that list the candidates. Both directions, through the real port lists.
#include "CliTestSupport.h"
#include "Exception.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "PortMatch.h"

#include <gmock/gmock.h>

#include <optional>

using testing::HasSubstr;

namespace {

// Runs ChoosePort and the ports and send commands against a virtual backend, checking the index
// chosen or the error text. Each test first calls UseBackend with its own port lists, outputs
// first and inputs second, and then asks MidiOutput() or MidiInput() for the ports. The order of
// this list matters: "USB Synth" stands before "synth", so a search that took the first name
// containing the text would give 1 where 4 is expected.
const std::vector<std::string> kOutputs = {"Midi Through Port-0", "USB Synth", "BCR2000 Port 1", "BCR2000 Port 2",
                                           "synth"};

// One row of the table. No value in wanted means --port was not given; error stays empty in a row
// that expects an index.
struct MatchCase {
    std::optional<std::string> wanted;
    int index;          // -1: an error
    std::string error;  // what the error says
};

class PortMatchTest : public CliTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(PortMatchTest, OutputList)
{
    UseBackend(kOutputs);
    const auto& c = GetParam();
    // The sign of index picks the kind of check. Here ChoosePort is called outside a try, so an
    // unexpected Exception leaves the test body and gtest reports it as a failure.
    if (c.index >= 0) {
        EXPECT_EQ(cli::ChoosePort(*MidiOutput(), c.wanted, "output"), c.index);
        return;
    }
    try {
        cli::ChoosePort(*MidiOutput(), c.wanted, "output");
        // Reached only if ChoosePort returned. ADD_FAILURE records the failure without throwing,
        // so the catch below does not see it.
        ADD_FAILURE() << "no error for " << c.wanted.value_or("(none)");
    } catch (const Exception& e) {
        // A substring is enough, which lets a row give just the part of a long message that
        // matters to it.
        EXPECT_THAT(e.Message(), HasSubstr(c.error));
    }
}

// The rows follow the rules from strict to loose: index, exact name, equal ignoring case, part of
// a name. A looser rule counts only when the stricter ones find nothing: "SYNTH" equals port 4
// ignoring case, so its second hit inside "USB Synth" does not make it ambiguous, while "bcr2000"
// equals no name and is contained in two, which is an error.
INSTANTIATE_TEST_SUITE_P(
    Rules, PortMatchTest,
    testing::Values(
        MatchCase{"0", 0, ""},                       // an index
        MatchCase{"4", 4, ""},
        MatchCase{"004", 4, ""},
        MatchCase{"5", -1,
                  "There is no output port 5 (the ports: 0 Midi Through Port-0, 1 USB Synth, 2 BCR2000 Port 1, "
                  "3 BCR2000 Port 2, 4 synth)"},
        MatchCase{"100000000000000000000", -1, "There is no output port 100000000000000000000 (the ports: 0 Midi"},
        MatchCase{"4294967296", -1, "There is no output port 4294967296 ("},  // not 0 once narrowed
        MatchCase{"Virtual:USB Synth", 1, ""},       // the name its MIDI system gives it
        MatchCase{"virtual:bcr2000 port 2", 3, ""},
        MatchCase{"synth", 4, ""},                   // exact beats the substring of "USB Synth"
        MatchCase{"USB Synth", 1, ""},
        MatchCase{"SYNTH", 4, ""},                   // equal ignoring case beats "USB Synth"
        MatchCase{"usb", 1, ""},                     // the one name containing it, ignoring case
        MatchCase{"through", 0, ""},
        MatchCase{"port 2", 3, ""},
        MatchCase{"bcr2000", -1, "\"bcr2000\" matches 2 output ports (2 BCR2000 Port 1, 3 BCR2000 Port 2)"},
        MatchCase{"port", -1, "matches 3 output ports (0 Midi Through Port-0, 2 BCR2000 Port 1, 3 BCR2000 Port 2)"},
        MatchCase{"piano", -1,
                  "No output port matches \"piano\" (the ports: 0 Midi Through Port-0, 1 USB Synth, 2 BCR2000 "
                  "Port 1, 3 BCR2000 Port 2, 4 synth)"},
        MatchCase{std::nullopt, -1,
                  "Midi output must be selected: 5 output ports are listed (0 Midi Through Port-0, 1 USB Synth, "
                  "2 BCR2000 Port 1, 3 BCR2000 Port 2, 4 synth); choose one with --port"}));

TEST_F(CliTest, WithoutPortTheOnlyPortIsUsedAndNoneIsAnError)
{
    // One output and no input, so the same missing --port succeeds in one direction and fails in
    // the other.
    UseBackend({"Only One"}, {});
    EXPECT_EQ(cli::ChoosePort(*MidiOutput(), std::nullopt, "output"), 0);
    try {
        cli::ChoosePort(*MidiInput(), std::nullopt, "input");
        ADD_FAILURE() << "no error without input ports";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Midi input must be selected: no input port is listed");
    }
    // A second backend takes the output away as well, to reach the empty list from the output
    // side.
    UseBackend({}, {});
    try {
        cli::ChoosePort(*MidiOutput(), std::nullopt, "output");
        ADD_FAILURE() << "no error without output ports";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Midi output must be selected: no output port is listed");
    }
}

TEST_F(CliTest, InputPortsMatchByTheSameRules)
{
    // With no outputs at all, a lookup in the wrong direction could not find these names.
    UseBackend({}, {"Keys In", "BCF2000 Port 1"});
    EXPECT_EQ(cli::ChoosePort(*MidiInput(), std::string("bcf"), "input"), 1);
    EXPECT_EQ(cli::ChoosePort(*MidiInput(), std::string("0"), "input"), 0);
    try {
        cli::ChoosePort(*MidiInput(), std::string("2"), "input");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "There is no input port 2 (the ports: 0 Keys In, 1 BCF2000 Port 1)");
    }
}

TEST_F(CliTest, PortsListsIndexTabNameAndTheFullNameWhereItIsAnother)
{
    // A name cut to 31 bytes has its full name beside it; a whole one has none.
    const std::string a2j = "a2j:BCR2000 [24] (playback): BCR2000 MIDI 1";
    // The last name has 43 bytes. Its listed form keeps the first 20 and the last 10 around a "~",
    // 31 in all, so the port number at the end stays visible. The two short names show that a
    // colon alone does not bring a third column.
    UseBackend({"First Out", "bcsim:in", a2j}, {"Only In"});
    const CliRun outputs = Run({"ports"});
    EXPECT_EQ(outputs.code, 0);
    EXPECT_EQ(outputs.out, "0\tFirst Out\n1\tbcsim:in\n2\ta2j:BCR2000 [24] (pl~000 MIDI 1\t" +
                               a2j + "\n");
    EXPECT_EQ(outputs.err, "");
    const CliRun inputs = Run({"ports", "--input"});
    EXPECT_EQ(inputs.code, 0);
    EXPECT_EQ(inputs.out, "0\tOnly In\n");
    EXPECT_TRUE(backend->Calls().empty()) << "listing opens nothing";
}

// A name with control characters stays on its line in `ports`, escaped, and --port takes it as
// shown, as it is, and the full name of a port whose listed name is shortened.
TEST_F(CliTest, OddAndLongNamesAreShownEscapedAndFoundByEveryName)
{
    const std::string tabbed = "Tab\there\\back";
    const std::string control = std::string("Bell\x07\x7F") + "\nline";
    // 150 + 8 + 142 bytes make 300, far over the 31 of a listed name.
    const std::string long300 = std::string(150, 'L') + "-middle-" + std::string(142, 'R');
    UseBackend({tabbed, control, long300});
    const CliRun ports = Run({"ports"});
    EXPECT_EQ(ports.code, 0);
    // The shortened name is taken from the list itself, so this test depends on its length but not
    // on where it is cut.
    const auto listed = cli::PortNames(*MidiOutput());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_LE(listed[2].size(), 31u);
    // Tabs separate the columns and a line feed ends each port, so a raw one inside a name would
    // break the table. The backslash is doubled to keep a real one apart from the start of an
    // escape.
    EXPECT_EQ(ports.out, "0\tTab\\there\\\\back\n1\tBell\\x07\\x7F\\nline\n2\t" + listed[2] + "\tVirtual:" + long300 +
                             "\n");

    struct Case {
        std::string wanted;
        int index;
    };
    // The first two ports are asked for raw and as shown, the long one by its bare name, with its
    // prefix and in its shortened form.
    for (const Case& c : {Case{tabbed, 0}, Case{"Tab\\there\\\\back", 0}, Case{control, 1},
                          Case{"Bell\\x07\\x7F\\nline", 1}, Case{long300, 2}, Case{"Virtual:" + long300, 2},
                          Case{listed[2], 2}}) {
        // Catching inside the loop names the failing case and lets the others still run.
        try {
            EXPECT_EQ(cli::ChoosePort(*MidiOutput(), c.wanted, "output"), c.index) << c.wanted;
        } catch (const Exception& e) {
            ADD_FAILURE() << c.wanted << ": " << e.Message();
        }
    }
    // Lists in error texts show the names as `ports` does: one line.
    try {
        // The text asked for has a tab too: it is quoted back in the message and must be escaped
        // like the listed names.
        cli::ChoosePort(*MidiOutput(), std::string("none\tof them"), "output");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().find_first_of("\t\n\x07"), std::string::npos) << e.Message();
        EXPECT_THAT(e.Message(), HasSubstr("\"none\\tof them\" (the ports: 0 Tab\\there"));
    }
}

TEST_F(CliTest, SendWithAnUnknownPortListsThePortsAndSendsNothing)
{
    UseBackend({"First Out", "Second Out"});
    // A complete message, so that the choice of port is what fails in both runs below.
    const auto file = WriteFile("one.syx", {0xF0, 0x01, 0xF7});
    const CliRun noPort = Run({"send", file});
    EXPECT_EQ(noPort.code, cli::kExitError);
    EXPECT_EQ(noPort.err,
              "patchloft-cli: Midi output must be selected: 2 output ports are listed (0 First Out, 1 Second Out); "
              "choose one with --port\n");
    const CliRun unknown = Run({"send", "--port", "third", file});
    EXPECT_EQ(unknown.code, cli::kExitError);
    EXPECT_EQ(unknown.err, "patchloft-cli: No output port matches \"third\" (the ports: 0 First Out, 1 Second Out)\n");
    // Neither run reached the backend: the port is settled before anything is opened or sent.
    EXPECT_TRUE(backend->Calls().empty());
}

}  // namespace

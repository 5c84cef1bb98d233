// The real patchloft-cli over a JACK server of the test's own, sending BCL text files to the
// simulated controller before a store: when the unit reports errors or loses an answer, the
// store sequence is not sent, and the list of the lines that kept it back names where each
// line stands in its text file.
#include "BcMessage.h"
#include "CliProcess.h"
#include "JackSimulator.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace patchloft::test {
namespace {

const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'Text'", "$encoder 1",
                                      "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};

// kSetup as a text from another system: a blank line first, CR LF line ends, a blank line
// after the third line; so BCL line i stands on text line i + 2 up to line 2, and on i + 3
// after it.
std::string SetupText()
{
    std::string text = "\r\n";
    for (size_t i = 0; i < kSetup.size(); ++i)
        text += kSetup[i] + (i == 2 ? "\r\n\r\n" : "\r\n");
    return text;
}

class StoreRefusalJackTest : public JackTest {
protected:
    support::TempDir dir{"patchloft-store-refusal"};
};

TEST_F(StoreRefusalJackTest, TheLinesThatKeptTheStoreBackNameTheirTextLines)
{
    const std::string text = dir.Write("setup.bcl", SetupText());
    const std::string syx = dir.Write("first.syx", bcsim::BclFile({"$rev R1", "$end"}));
    const std::string kept = "patchloft-cli: the store sequence was not sent: preset 5 was left as it was "
                             "(--store-anyway sends it regardless)\n";
    const std::string errorAt3 = "  BCL line 3 \"$encoder 1\" (line 6 of " + text + "): 13 invalid command\n";
    struct Case {
        const char* what;
        std::vector<std::string> options;  // --verify, --handshake or nothing
        std::vector<std::string> files;
        bool lose;  // line 5's answer is lost; else line 3 is answered with code 13
        std::string err;
    };
    const std::vector<Case> cases{
        {"--verify, an error", {"--verify"}, {text}, false,
         "patchloft-cli: the controller reported errors in 1 of 7 BCL lines:\n" + errorAt3},
        {"--verify, a lost answer", {"--verify"}, {text}, true,
         "patchloft-cli: the controller answered 6 of 7 BCL lines:\n"
         "  BCL line 5 \"  .mode 1dot\" (line 8 of " + text + "): no answer\n"},
        {"--handshake, an error", {"--handshake"}, {text}, false,
         "patchloft-cli: the controller reported errors in 1 of 7 BCL lines:\n" + errorAt3},
        {"listening unasked, an error", {}, {text}, false,
         "patchloft-cli: the controller reported errors in 1 of 7 BCL lines:\n" + errorAt3},
        {"after a .syx file, an error", {"--verify"}, {syx, text}, false,
         "patchloft-cli: the controller reported errors in 1 of 9 BCL lines:\n" + errorAt3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bcsim::SimulatedController unit;
        bcsim::Faults faults;
        if (c.lose)
            faults.lostAt.insert(5);
        else
            faults.errorAt = 3, faults.errorCode = 13;
        unit.SetFaults(faults);
        JackSimulator sim("bcsim", {&unit});
        std::vector<std::string> args{"send", "--port", sim.OutputPort(), "--input", sim.InputPort()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--preset", "5", "--controller", "bcr"});
        args.insert(args.end(), c.files.begin(), c.files.end());
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.code, 1) << run.out;
        EXPECT_EQ(run.err, c.err + kept);
        const size_t lines = c.files.size() == 1 ? kSetup.size() : kSetup.size() + 2;
        EXPECT_EQ(unit.Received().size(), lines) << "no store sequence went out";
        EXPECT_EQ(unit.Preset(5), bcsim::SimulatedController().Preset(5)) << "preset 5 as it was";
    }
}

}  // namespace
}  // namespace patchloft::test

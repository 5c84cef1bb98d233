// The real patchloft-cli over the ALSA sequencer of the test kernel, talking with the simulated
// controller as a sequencer client whose one port is both read and written (as a unit on USB):
// the output and the input pair by their name. Outside the test kernel these tests are skipped.
#include "AlsaSimulator.h"
#include "BcMessage.h"
#include "CliProcess.h"
#include "TestSupport.h"
#include "VerifyScenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using testing::HasSubstr;
using namespace controller;

namespace patchloft::test {
namespace {

const std::string kPortName = "BCR2000 Port 1";
// Seven lines, on which the counts below rest. Faults number them from 0, so 2 is the .name line
// and 5 the .mode line.
const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'ALSA'", "$encoder 1",
                                      "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};

class ControllerAlsaTest : public testing::Test {
protected:
    // Puts the command and the port ahead of the other arguments; a test that must leave out
    // --port calls RunCli itself.
    CliResult Talk(const std::string& command, std::vector<std::string> rest = {})
    {
        std::vector<std::string> args{command, "--port", kPortName};
        args.insert(args.end(), rest.begin(), rest.end());
        return RunCli(args);
    }

    support::TempDir dir{"patchloft-controller-alsa"};
    // The simulator keeps a plain pointer to the unit. As a fixture member it outlives the
    // simulator each test makes in its body; a second unit is declared before the simulator for
    // the same reason.
    bcsim::SimulatedController unit;
};

TEST_F(ControllerAlsaTest, IdentifyOnThePortOfTheSameName)
{
    // Device numbers count from 0 here and from 1 in the output, so this 1 is printed as device 2.
    bcsim::SimulatedController bcf(kModelBcf2000, 1);
    AlsaSimulator sim("BCR2000", kPortName, {&unit, &bcf});
    const CliResult run = Talk("identify");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCR-2000\tdevice 1\tBCR2000 1.10\nBCF-2000\tdevice 2\tBCF2000 1.10\n");
}

TEST_F(ControllerAlsaTest, IdentifyWithoutAPortAsksEveryPairedOutput)
{
    AlsaSimulator sim("BCR2000", kPortName, {&unit});
    const CliResult run = RunCli({"identify", "--timeout", "0.3"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Without --port each answer is led by the name of its port. Only a substring is compared,
    // since the sequencer may offer other outputs too.
    EXPECT_THAT(run.out, HasSubstr(kPortName + "\tBCR-2000\tdevice 1\tBCR2000 1.10\n"));
    EXPECT_EQ(run.err, "");
}

TEST_F(ControllerAlsaTest, IdentifyWithoutAnAnswer)
{
    // With no units the port is still there and takes the request, so the failure comes from the
    // timeout and not from a port that cannot be found.
    AlsaSimulator sim("BCR2000", kPortName, {});
    const CliResult run = Talk("identify", {"--timeout", "0.3"});
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("no controller answered on " + kPortName + " within 0.3 s"));
}

TEST_F(ControllerAlsaTest, Verify)
{
    AlsaSimulator sim("BCR2000", kPortName, {&unit});
    const std::string file = dir.Write("setup.syx", bcsim::BclFile(kSetup));
    VerifyCleanThenWithAnErrorAndALostLine(kPortName, unit, file, kSetup);

    // All seven lines still go out and count as sent; with no answer to any of them the exit code
    // is 1.
    unit.SetFaults({.silent = true});
    const CliResult none = Talk("send", {"--verify", file});
    EXPECT_EQ(none.code, 1);
    EXPECT_THAT(none.out, HasSubstr("BCL lines sent: 7, answered: 0, with errors: 0\n"));
}

TEST_F(ControllerAlsaTest, NoStoreAfterAnErrorOrALostAnswerUnlessStoreAnyway)
{
    AlsaSimulator sim("BCR2000", kPortName, {&unit});
    const std::string file = dir.Write("setup.syx", bcsim::BclFile(kSetup));
    const std::vector<std::string> store{"--preset", "4", "--controller", "bcr", file};
    // Takes the options by value and appends the common arguments, so `store` stays unchanged for
    // the next run.
    const auto with = [&](std::vector<std::string> options) {
        options.insert(options.end(), store.begin(), store.end());
        return options;
    };
    // Copied before the first send, to show after both refused stores that the preset did not
    // change.
    const std::vector<std::string> untouched = unit.Preset(4);
    const std::string kept = "patchloft-cli: the store sequence was not sent: preset 4 was left as it was "
                             "(--store-anyway sends it regardless)\n";

    // Heard on the input of the port's own name, without --verify too.
    unit.SetFaults({.errorAt = 5, .errorCode = 12});
    const CliResult error = Talk("send", with({}));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.err, "patchloft-cli: the controller reported errors in 1 of 7 BCL lines:\n"
                         "  BCL line 5 \"  .mode 1dot\": 12 invalid argument\n" + kept);
    unit.SetFaults({.lostAt = {2}});
    const CliResult lost = Talk("send", with({"--verify"}));
    EXPECT_EQ(lost.code, 1);
    EXPECT_EQ(lost.err, "patchloft-cli: the controller answered 6 of 7 BCL lines:\n"
                        "  BCL line 2 \"  .name 'ALSA'\": no answer\n" + kept);
    EXPECT_EQ(unit.Preset(4), untouched);
    // Two sends of seven lines make 14. The line whose answer was lost counts too, as the unit did
    // receive it.
    EXPECT_EQ(unit.Received().size(), 2 * kSetup.size()) << "no store sequence went out";

    unit.SetFaults({.errorAt = 5, .errorCode = 12});
    const CliResult anyway = Talk("send", with({"--store-anyway"}));
    EXPECT_EQ(anyway.code, 0) << anyway.err;
    EXPECT_THAT(anyway.err, HasSubstr("the store sequence follows (--store-anyway)"));
    // The third send brings the total to 21 lines, and the store sequence adds its three: $rev,
    // $store and $end.
    EXPECT_EQ(unit.Received().size(), 3 * kSetup.size() + 3);
}

TEST_F(ControllerAlsaTest, AnotherUnitsAnswersAreIgnored)
{
    bcsim::SimulatedController bcf(kModelBcf2000, 0);
    bcf.SetFaults({.errorAt = 3});
    AlsaSimulator sim("BCR2000", kPortName, {&bcf, &unit});
    const CliResult run = Talk("send", {"--verify", dir.Write("setup.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCL lines sent: 7, answered: 7, with errors: 0\n");
}

TEST_F(ControllerAlsaTest, HandshakeOrder)
{
    // The delay leaves a gap before each answer, in which a sender that did not wait would get its
    // next line in too early.
    unit.SetFaults({.delay = std::chrono::milliseconds(1)});
    AlsaSimulator sim("BCR2000", kPortName, {&unit});
    const CliResult run =
        Talk("send", {"--handshake", "--preset", "9", "--controller", "bcr", dir.Write("s.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 0) << run.err;
    // Seven lines of the file and three of the store sequence, all under the same handshake.
    EXPECT_EQ(run.out, "BCL lines sent: 10, answered: 10, with errors: 0\n");
    const auto arrived = sim.Sim().Arrived();
    const auto answers = sim.Sim().Emitted();
    ASSERT_EQ(arrived.size(), 10U);
    ASSERT_EQ(answers.size(), 10U);
    // Line i may arrive only after the answer to line i - 1, so the check starts at 1. The asserts
    // on both sizes keep the indexes in range.
    for (size_t i = 1; i < arrived.size(); ++i)
        EXPECT_GT(arrived[i].at, answers[i - 1].at) << "line " << i;
}

TEST_F(ControllerAlsaTest, BackupSendsBackClean)
{
    AlsaSimulator sim("BCR2000", kPortName, {&unit});
    const auto path = dir.Path() / "preset12.syx";
    const CliResult backup = Talk("backup", {"--preset", "12", path.string()});
    EXPECT_EQ(backup.code, 0) << backup.err;
    // The backup must match the preset byte for byte, in the same file form the other tests send.
    EXPECT_EQ(support::TempDir::Read(path), bcsim::BclFile(unit.Preset(12)));
    const CliResult back = Talk("send", {"--handshake", path.string()});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "BCL lines sent: 14, answered: 14, with errors: 0\n");
    // Sent back without --preset, the 14 lines end up in the unit's current setup, which must then
    // equal the preset they came from.
    EXPECT_EQ(unit.Current(), unit.Preset(12));
}

}  // namespace
}  // namespace patchloft::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Both rights are needed because the simulator opens the sequencer for reading and writing. 77
    // is the exit code that test harnesses such as Automake's take as skipped, so a run without
    // the device counts neither as passed nor as failed.
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
        std::printf("SKIPPED: no ALSA sequencer here (/dev/snd/seq); these tests run inside the test kernel\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}

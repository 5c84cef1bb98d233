// The real patchloft-cli over a JACK server of the test's own, talking with the simulated
// controller as JACK clients: identify, send --verify and --handshake, backup.
#include "BcMessage.h"
#include "CliProcess.h"
#include "JackSimulator.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

using testing::HasSubstr;
using namespace controller;

namespace patchloft::test {
namespace {

const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'Jack'", "$encoder 1",
                                      "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};

// A simulator made in a test keeps a pointer to `unit`, which outlives it because the fixture is
// destroyed after the locals of the test body. Sends within one test share the unit, so state left
// by one of them is there for the next.
class ControllerJackTest : public JackTest {
protected:
    // patchloft-cli <command> --port <sim> --input <sim> <rest>
    CliResult Talk(const JackSimulator& sim, const std::string& command, std::vector<std::string> rest = {})
    {
        std::vector<std::string> args{command, "--port", sim.OutputPort(), "--input", sim.InputPort()};
        args.insert(args.end(), rest.begin(), rest.end());
        return RunCli(args);
    }

    support::TempDir dir{"patchloft-controller-jack"};
    bcsim::SimulatedController unit;
};

TEST_F(ControllerJackTest, Identify)
{
    // The number given here counts from 0 and the program prints it from 1: 3 comes out as "device
    // 4".
    bcsim::SimulatedController bcf(kModelBcf2000, 3);
    JackSimulator sim("bcsim", {&unit, &bcf});
    const CliResult run = Talk(sim, "identify");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCR-2000\tdevice 1\tBCR2000 1.10\nBCF-2000\tdevice 4\tBCF2000 1.10\n") << run.err;

    // With an empty list of units the two ports exist and can be connected, but nothing answers,
    // so the program waits out its timeout; 0.5 s keeps that wait short.
    JackSimulator none("bcnone", {});
    const CliResult silent = Talk(none, "identify", {"--timeout", "0.5"});
    EXPECT_EQ(silent.code, 1);
    EXPECT_THAT(silent.err, HasSubstr("no controller answered on " + none.OutputPort() + " within 0.5 s"));
}

TEST_F(ControllerJackTest, VerifyCleanAndWithAnErrorAtK)
{
    JackSimulator sim("bcsim", {&unit});
    const std::string file = dir.Write("setup.syx", bcsim::BclFile(kSetup));
    // Storing adds three lines to the seven of the file, which gives the 10 sent and answered. The
    // second send has no --preset and counts 7.
    const CliResult clean = Talk(sim, "send", {"--verify", "--preset", "2", "--controller", "bcr", file});
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(clean.out, "BCL lines sent: 10, answered: 10, with errors: 0\n");
    EXPECT_EQ(unit.Preset(2), kSetup);

    // An error answer is still an answer: the line counts among the 7 answered and once more under
    // errors, and the exit code becomes 1.
    unit.SetFaults({.errorAt = 3, .errorCode = 13});
    const CliResult failed = Talk(sim, "send", {"--verify", file});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "BCL lines sent: 7, answered: 7, with errors: 1\n"
                          "error at BCL line 3 \"$encoder 1\": 13 invalid command\n");
}

TEST_F(ControllerJackTest, VerifyWithoutAnswersAndWithLostOnes)
{
    JackSimulator sim("bcsim", {&unit});
    const std::string file = dir.Write("setup.syx", bcsim::BclFile(kSetup));
    // Two of the seven answers are dropped, so 5 remain. A missing answer does not count as an
    // error, yet its line is listed and the exit code is 1.
    unit.SetFaults({.lostAt = {1, 5}});
    const CliResult lost = Talk(sim, "send", {"--verify", file});
    EXPECT_EQ(lost.code, 1);
    EXPECT_EQ(lost.out, "BCL lines sent: 7, answered: 5, with errors: 0\n"
                        "no answer to BCL line 1 \"$preset\"\n"
                        "no answer to BCL line 5 \"  .mode 1dot\"\n");

    unit.SetFaults({.silent = true});
    const CliResult none = Talk(sim, "send", {"--verify", file});
    EXPECT_EQ(none.code, 1);
    EXPECT_THAT(none.out, HasSubstr("BCL lines sent: 7, answered: 0, with errors: 0\n"));
}

TEST_F(ControllerJackTest, NoStoreAfterAnErrorOrALostAnswer)
{
    // Ends stderr in each case below, after the report of what went wrong. The comparison is
    // exact, so other text in between fails the test.
    const std::string refusedTail =
        "patchloft-cli: the store sequence was not sent: preset 5 was left as it was "
        "(--store-anyway sends it regardless)\n";
    struct Case {
        const char* what;
        std::vector<std::string> check;  // --verify, --handshake or nothing
        int lost;                        // the line whose answer is lost; else line 3 gets code 13
        std::string out;
        std::string err;
    };
    // The total is 7 and not 10 because the report covers the lines of the file, before the three
    // store lines would go out.
    const std::string errorAt3 = "patchloft-cli: the controller reported errors in 1 of 7 BCL lines:\n"
                                 "  BCL line 3 \"$encoder 1\": 13 invalid command\n";
    // The last two cases pass neither --verify nor --handshake: stdout then stays empty, while
    // stderr names the line as it does with the options, and the store is held back just the same.
    const std::vector<Case> cases{
        {"--verify, an error", {"--verify"}, -1,
         "BCL lines sent: 7, answered: 7, with errors: 1\nerror at BCL line 3 \"$encoder 1\": 13 invalid command\n",
         errorAt3},
        {"--handshake, an error", {"--handshake"}, -1,
         "BCL lines sent: 7, answered: 7, with errors: 1\nerror at BCL line 3 \"$encoder 1\": 13 invalid command\n",
         errorAt3},
        {"--verify, a lost answer", {"--verify"}, 5,
         "BCL lines sent: 7, answered: 6, with errors: 0\nno answer to BCL line 5 \"  .mode 1dot\"\n",
         "patchloft-cli: the controller answered 6 of 7 BCL lines:\n  BCL line 5 \"  .mode 1dot\": no answer\n"},
        {"listening unasked, an error", {}, -1, "", errorAt3},
        {"listening unasked, a lost answer", {}, 5, "",
         "patchloft-cli: the controller answered 6 of 7 BCL lines:\n  BCL line 5 \"  .mode 1dot\": no answer\n"},
    };
    const std::string file = dir.Write("setup.syx", bcsim::BclFile(kSetup));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new unit per case keeps the count of received lines and preset 5 free of what an
        // earlier case did. It is declared before `sim`, which points to it and runs a thread
        // until its destructor joins it, so the unit has to be destroyed last.
        bcsim::SimulatedController fresh;
        bcsim::Faults faults;
        if (c.lost >= 0)
            faults.lostAt.insert(c.lost);
        else
            faults.errorAt = 3, faults.errorCode = 13;
        fresh.SetFaults(faults);
        JackSimulator sim("bcsim", {&fresh});
        std::vector<std::string> rest = c.check;
        rest.insert(rest.end(), {"--preset", "5", "--controller", "bcr", file});
        const CliResult run = Talk(sim, "send", rest);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, c.out) << run.err;
        EXPECT_EQ(run.err, c.err + refusedTail);
        // Seven lines mean that the file went out whole, past the line with the fault, and that
        // the three store lines did not follow; with them it would be 10.
        EXPECT_EQ(fresh.Received().size(), kSetup.size()) << "no store sequence went out";
        // A newly made unit holds its presets as they are before a send, so it serves as the
        // reference for an unchanged preset 5.
        EXPECT_EQ(fresh.Preset(5), bcsim::SimulatedController().Preset(5)) << "preset 5 as it was";
    }
}

// A unit whose ports are one client's is heard without --input: paired by the client.
TEST_F(ControllerJackTest, TheInputOfTheSameClientIsHeardBeforeAStore)
{
    unit.SetFaults({.errorAt = 3, .errorCode = 13});
    JackSimulator sim("bcone", {&unit}, true);
    // Talk would name the input, so RunCli is called directly with the output port alone; the
    // program has to find the input through the client that owns both ports.
    const CliResult run = RunCli({"send", "--port", sim.OutputPort(), "--preset", "5", "--controller", "bcr",
                                  dir.Write("setup.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("BCL line 3 \"$encoder 1\": 13 invalid command"));
    EXPECT_THAT(run.err, HasSubstr("preset 5 was left as it was"));
    // Had the answers gone unheard, the store would have followed and 10 lines arrived, as with
    // the silent unit in StoreAnywayAndASilentUnitStore.
    EXPECT_EQ(unit.Received().size(), kSetup.size());
}

TEST_F(ControllerJackTest, StoreAnywayAndASilentUnitStore)
{
    const std::string file = dir.Write("setup.syx", bcsim::BclFile(kSetup));
    unit.SetFaults({.errorAt = 3, .errorCode = 13});
    JackSimulator sim("bcsim", {&unit});
    const CliResult anyway =
        Talk(sim, "send", {"--verify", "--store-anyway", "--preset", "5", "--controller", "bcr", file});
    EXPECT_EQ(anyway.code, 1) << "the report still has the error";
    EXPECT_EQ(anyway.out, "BCL lines sent: 10, answered: 10, with errors: 1\n"
                          "error at BCL line 3 \"$encoder 1\": 13 invalid command\n")
        << anyway.err;
    // The warning counts the 7 lines sent before the store sequence and the report on stdout all
    // 10, so the two totals differ for the same send.
    EXPECT_EQ(anyway.err, "patchloft-cli: warning: the controller reported errors in 1 of 7 BCL lines; "
                          "the store sequence follows (--store-anyway)\n");
    EXPECT_EQ(unit.Received().size(), kSetup.size() + 3) << "the store sequence went out";

    // A unit with no cable back answers nothing: it is stored into as before.
    bcsim::SimulatedController silent;
    silent.SetFaults({.silent = true});
    JackSimulator mute("bcmute", {&silent});
    // Complete silence does not hold a store back when neither --verify nor --handshake is given.
    // It is different once some lines are answered: then a single missing answer is enough, as in
    // NoStoreAfterAnErrorOrALostAnswer.
    const CliResult stored = Talk(mute, "send", {"--preset", "6", "--controller", "bcr", file});
    EXPECT_EQ(stored.code, 0) << stored.err;
    EXPECT_EQ(stored.err, "");
    EXPECT_EQ(silent.Received().size(), kSetup.size() + 3);
}

TEST_F(ControllerJackTest, AnotherUnitsAnswersAreIgnored)
{
    bcsim::SimulatedController bcf(kModelBcf2000, 0);  // answers 5 to "$rev R1", and 11 at 2
    // The BCF gets an error of its own and comes first in the list, so taking its answers for
    // those of the other unit would show in the totals below.
    bcf.SetFaults({.errorAt = 2});
    JackSimulator sim("bcsim", {&bcf, &unit});
    const CliResult run = Talk(sim, "send", {"--verify", dir.Write("setup.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCL lines sent: 7, answered: 7, with errors: 0\n");
}

TEST_F(ControllerJackTest, HandshakeSendsEachLineAfterTheAnswerToTheOneBefore)
{
    // The delay sets an answer apart in time from the arrival of its line, which the strict
    // comparison of times below relies on.
    unit.SetFaults({.delay = std::chrono::milliseconds(1)});
    JackSimulator sim("bcsim", {&unit});
    const CliResult run =
        Talk(sim, "send", {"--handshake", "--preset", "9", "--controller", "bcr", dir.Write("s.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCL lines sent: 10, answered: 10, with errors: 0\n");
    const auto arrived = sim.Sim().Arrived();
    const auto answers = sim.Sim().Emitted();
    ASSERT_EQ(arrived.size(), 10U);
    ASSERT_EQ(answers.size(), 10U);
    for (size_t i = 1; i < arrived.size(); ++i)
        EXPECT_GT(arrived[i].at, answers[i - 1].at) << "line " << i;

    // With --handshake a missing answer ends the send, where --verify carries on and lists the
    // line afterwards.
    unit.SetFaults({.lostAt = {4}});
    const CliResult stopped = Talk(sim, "send", {"--handshake", dir.Write("s.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(stopped.code, 1);
    EXPECT_THAT(stopped.err,
                HasSubstr("The controller did not answer BCL line 4 (  .easypar CC 1 1 0 127 absolute) within 1 s"));
    EXPECT_EQ(sim.Sim().Arrived().size(), 15U);  // nothing after that line
}

TEST_F(ControllerJackTest, BackupSendsBackClean)
{
    JackSimulator sim("bcsim", {&unit});
    const auto path = dir.Path() / "preset7.syx";
    const CliResult backup = Talk(sim, "backup", {"--preset", "7", path.string()});
    EXPECT_EQ(backup.code, 0) << backup.err;
    EXPECT_EQ(support::TempDir::Read(path), bcsim::BclFile(unit.Preset(7)));

    // No --preset is given, so no store lines are added: the 14 lines are those of the preset
    // itself, and they end up as the current setup of the unit.
    const CliResult back = Talk(sim, "send", {"--handshake", path.string()});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "BCL lines sent: 14, answered: 14, with errors: 0\n");
    EXPECT_EQ(unit.Current(), unit.Preset(7));

    // The unit falls silent after lines have already come, and even so no file with part of a
    // setup may remain.
    unit.SetFaults({.stopBackupAfter = 5});
    const auto cut = dir.Path() / "cut.syx";
    const CliResult short_ = Talk(sim, "backup", {"--preset", "current", cut.string()});
    EXPECT_EQ(short_.code, 1);
    EXPECT_THAT(short_.err, HasSubstr("The controller stopped after 5 lines of the current setup"));
    EXPECT_FALSE(std::filesystem::exists(cut));
}

// True once the program listens on `port` (its input is connected from it).
bool WaitConnected(const std::string& port)
{
    // The deadline ends the polling when the program does not connect. The state is read once more
    // for the result, so a connection made at the last moment still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (JackConnections(port).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !JackConnections(port).empty();
}

TEST_F(ControllerJackTest, CtrlCEndsABackupWithoutAFile)
{
    JackSimulator sim("bcnone", {});
    const auto path = dir.Path() / "never.syx";
    CliProcess backup({"backup", "--port", sim.OutputPort(), "--input", sim.InputPort(), "--preset", "1", path.string()});
    // Without a unit the program stays waiting for the first line of preset 1. The signal must not
    // come before it is up and listening, or it could end without the message checked below.
    ASSERT_TRUE(WaitConnected(sim.InputPort()));
    backup.Interrupt();
    const CliResult run = backup.Wait(std::chrono::seconds(10));
    // 130 is 128 plus 2, the number of SIGINT, the usual exit code after Ctrl-C.
    EXPECT_EQ(run.code, 130);
    EXPECT_THAT(run.err, HasSubstr("stopped after 0 lines of preset 1; " + path.string() + " was not written"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The presets that came stay, whole, when the unit stops answering part way and when Ctrl-C
// ends the wait for the next one; nothing else is left in DIR.
TEST_F(ControllerJackTest, AllPresetsKeepWhatCameWhenTheUnitStopsOrCtrlCComes)
{
    const auto filesIn = [](const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so they are sorted before the
        // comparison.
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto presetFiles = [](int last) {
        std::vector<std::string> names;
        // Numbers below 10 get a leading zero, which makes the order of the names that of the
        // numbers: preset-09.syx sorts before preset-10.syx.
        for (int preset = 1; preset <= last; ++preset)
            names.push_back((preset < 10 ? "preset-0" : "preset-") + std::to_string(preset) + ".syx");
        return names;
    };
    // The seventh request stays unanswered, so preset 7 is reported as the failed one and presets
    // 8 to 32 as not fetched.
    unit.SetFaults({.dataRequestsAnswered = 6});
    JackSimulator sim("bcsim", {&unit});
    const auto all = dir.Path() / "all";
    std::filesystem::create_directory(all);
    const CliResult stopped = Talk(sim, "backup", {"--preset", "all", all.string()});
    EXPECT_EQ(stopped.code, 1) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr("not backed up: preset 7; not fetched: presets 8 to 32\n"));
    EXPECT_EQ(filesIn(all), presetFiles(6));
    for (int preset = 1; preset <= 6; ++preset)
        EXPECT_EQ(support::TempDir::Read(all / presetFiles(6)[static_cast<size_t>(preset - 1)]),
                  bcsim::BclFile(unit.Preset(preset)));

    bcsim::SimulatedController slow;
    slow.SetFaults({.dataRequestsAnswered = 3});
    JackSimulator second("bcslow", {&slow});
    const auto cut = dir.Path() / "cut";
    std::filesystem::create_directory(cut);
    CliProcess backup({"backup", "--port", second.OutputPort(), "--input", second.InputPort(), "--preset", "all",
                       cut.string()});
    // Once the third file is there, preset 4 is next and gets no answer, so Ctrl-C falls into that
    // wait. If the file does not appear within 10 s, the test goes on and fails at the checks
    // below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(cut / "preset-03.syx") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    backup.Interrupt();
    const CliResult run = backup.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr("stopped after 0 lines of preset 4; 3 of 32 presets were written into " +
                                   cut.string() + "\n"));
    EXPECT_EQ(filesIn(cut), presetFiles(3));
}

TEST_F(ControllerJackTest, CtrlCStopsAHandshake)
{
    unit.SetFaults({.delay = std::chrono::milliseconds(300)});
    JackSimulator sim("bcsim", {&unit});
    CliProcess send({"send", "--port", sim.OutputPort(), "--input", sim.InputPort(), "--handshake",
                     dir.Write("s.syx", bcsim::BclFile(kSetup))});
    ASSERT_TRUE(WaitConnected(sim.InputPort()));
    // Seven answers of 300 ms each would take about 2.1 s, so an interrupt some 400 ms after the
    // connection falls in the middle of the handshake, with lines still unsent.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    send.Interrupt();
    const CliResult run = send.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr("stopped"));
    EXPECT_LT(sim.Sim().Arrived().size(), kSetup.size());
}

}  // namespace
}  // namespace patchloft::test

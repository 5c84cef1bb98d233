// The dialogue against the simulated controller on the in-process test backend: the output
// port "BC Port" is looped to the simulator, which answers into the input port "BC Port".
#include "BcMessage.h"
#include "Bcl.h"
#include "Exception.h"
#include "Dialogue.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MidiTestSupport.h"
#include "SendFile.h"
#include "VirtualSimulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

using namespace controller;
using namespace std::chrono_literals;

namespace {

constexpr int kPort = 0;

// A .syx file of BCL lines to any device and model, indexes from 0.
void FileOf(TMemoryStream& file, const std::vector<std::string>& lines)
{
    const Bytes bytes = bcsim::BclFile(lines);
    file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.SetPosition(0);
}

const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'Test'", "$encoder 1",
                                      "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};

}  // namespace

class DialogueTest : public VirtualBackendTest {
protected:
    void SetUp() override
    {
        UseBackend({"BC Port"}, {"BC Port", "Simulator listen"});
        MidiOutput()->Open(kPort);
    }
    void TearDown() override
    {
        input.reset();
        simulator.reset();
        if (MidiOutput()->GetHandle(kPort) != nullptr)
            MidiOutput()->Close(kPort);
        VirtualBackendTest::TearDown();
    }

    // Starts the simulator with these units and opens our input.
    void Run(std::vector<bcsim::SimulatedController*> units)
    {
        simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, kPort, 1, kPort, std::move(units));
        input = std::make_unique<ControllerInput>(kPort, inbox);
    }

    // Sends the file and the store sequence for preset 5 through a checked send.
    VerifyReport SendChecked(const std::vector<std::string>& lines, bool handshake, bool store = true)
    {
        CheckedSend checked(inbox, handshake, PollWait);
        TMemoryStream file;
        TMemoryStream packet;
        FileOf(file, lines);
        loader::SendFile(file, packet, kPort, {}, checked.Hooks());
        if (store)
            loader::SendMessages(bcl::StoreSequence(5, bcl::Controller::BCR2000), packet, kPort, checked.Hooks());
        return checked.Finish();
    }

    bcsim::SimulatedController unit;
    MessageInbox inbox;
    std::unique_ptr<bcsim::VirtualSimulator> simulator;
    std::unique_ptr<ControllerInput> input;
};

TEST_F(DialogueTest, IdentifyListsEveryUnitOnce)
{
    bcsim::SimulatedController bcf(kModelBcf2000, 5);
    bcsim::SimulatedController other(kModelBcr2000, 2);
    Run({&unit, &bcf, &other});
    backend->InjectSysEx(kPort, {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7});  // anything else is no unit
    const IdentifyResult found = Identify(kPort, inbox, 300ms, PollWait);
    ASSERT_EQ(found.units.size(), 3U);
    EXPECT_EQ(found.units[0].model, kModelBcr2000);
    EXPECT_EQ(found.units[0].device, 0);
    EXPECT_EQ(found.units[0].text, "BCR2000 1.10");
    EXPECT_EQ(found.units[1].model, kModelBcf2000);
    EXPECT_EQ(found.units[1].device, 5);
    EXPECT_EQ(found.units[2].device, 2);
    // Only the identity request went out.
    ASSERT_EQ(backend->Calls("long").size(), 1U);
    EXPECT_EQ(backend->Calls("long")[0].bytes, IdentityRequest());
}

TEST_F(DialogueTest, IdentifyWithoutAUnitFindsNone)
{
    Run({});
    EXPECT_TRUE(Identify(kPort, inbox, 100ms, PollWait).units.empty());
}

TEST_F(DialogueTest, VerifyClean)
{
    Run({&unit});
    for (const bool handshake : {false, true}) {
        const VerifyReport report = SendChecked(kSetup, handshake);
        EXPECT_EQ(report.sent, 10) << handshake;
        EXPECT_EQ(report.answered, 10) << handshake;
        EXPECT_TRUE(report.Clean()) << handshake;
    }
    EXPECT_EQ(unit.Preset(5), kSetup);  // the unit took the block and stored it
}

TEST_F(DialogueTest, VerifyNamesTheLineWithAnError)
{
    unit.SetFaults({.errorAt = 4, .errorCode = 11});
    Run({&unit});
    const VerifyReport report = SendChecked(kSetup, false);
    EXPECT_EQ(report.answered, 10);
    ASSERT_EQ(report.errors.size(), 1U);
    EXPECT_EQ(report.errors[0].line.index, 4);
    EXPECT_EQ(report.errors[0].line.text, kSetup[4]);
    EXPECT_EQ(report.errors[0].code, 11);
}

TEST_F(DialogueTest, VerifyFindsTheUnitsOwnErrors)
{
    Run({&unit});
    // No "$rev" line first (6), then an index that skips one (22).
    CheckedSend checked(inbox, false, PollWait);
    TMemoryStream file;
    for (const auto& [index, text] : std::vector<std::pair<int, std::string>>{{0, "$preset"}, {2, "$end"}}) {
        const Bytes message = FrameBclLine(index, text);
        file.Write(message.data(), static_cast<int64_t>(message.size()));
    }
    file.SetPosition(0);
    TMemoryStream packet;
    loader::SendFile(file, packet, kPort, {}, checked.Hooks());
    const VerifyReport report = checked.Finish();
    ASSERT_EQ(report.errors.size(), 2U);
    EXPECT_EQ(report.errors[0].code, 6);
    EXPECT_EQ(report.errors[1].code, 22);
}

TEST_F(DialogueTest, VerifyWithoutAnswersLeavesEveryLineUnanswered)
{
    unit.SetFaults({.silent = true});
    Run({&unit});
    const auto start = std::chrono::steady_clock::now();
    const VerifyReport report = SendChecked(kSetup, false);
    EXPECT_GE(std::chrono::steady_clock::now() - start, CheckedSend::kGrace);
    EXPECT_EQ(report.answered, 0);
    EXPECT_EQ(report.unanswered.size(), 10U);
}

TEST_F(DialogueTest, VerifyCountsLostAnswers)
{
    unit.SetFaults({.lostAt = {3}});
    Run({&unit});
    const VerifyReport report = SendChecked(kSetup, false);
    EXPECT_EQ(report.answered, 9);
    ASSERT_EQ(report.unanswered.size(), 1U);
    EXPECT_EQ(report.unanswered[0].text, kSetup[3]);
    EXPECT_TRUE(report.errors.empty());
}

TEST_F(DialogueTest, AnotherUnitsAnswersAndOtherInputAreIgnored)
{
    bcsim::SimulatedController bcf(kModelBcf2000, 0);  // takes "$rev R1" as the wrong revision
    bcf.SetFaults({.errorAt = 2});
    Run({&bcf, &unit});
    backend->InjectShort(kPort, {0x90, 0x40, 0x7F});
    backend->InjectSysEx(kPort, {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7});
    const VerifyReport report = SendChecked(kSetup, false);
    EXPECT_TRUE(report.Clean());
    EXPECT_EQ(report.answered, 10);
    EXPECT_EQ(report.ignored, 10);
}

TEST_F(DialogueTest, HandshakeSendsEachLineAfterTheAnswerToTheOneBefore)
{
    unit.SetFaults({.delay = 20ms});  // far more than a line's cable time
    Run({&unit});
    const VerifyReport report = SendChecked(kSetup, true);
    EXPECT_TRUE(report.Clean());
    const auto arrived = simulator->Sim().Arrived();
    const auto answers = simulator->Sim().Emitted();
    ASSERT_EQ(arrived.size(), 10U);
    ASSERT_EQ(answers.size(), 10U);
    for (size_t i = 1; i < arrived.size(); ++i)
        EXPECT_GE(arrived[i].at, answers[i - 1].at) << "line " << i;
}

// With the handshake only the answers pace the BCL lines: each goes without the cable's pace
// and without the pause. Any other message keeps both, and without the handshake every
// message does.
TEST_F(DialogueTest, HandshakeSendsTheLinesAtOnceAndOtherMessagesPaced)
{
    Run({&unit});
    const Bytes other{0xF0, 0x7D, 0x01, 0x02, 0xF7};
    Bytes bytes;
    for (size_t i = 0; i < kSetup.size(); ++i) {
        const Bytes line = FrameBclLine(static_cast<int>(i), kSetup[i]);
        bytes.insert(bytes.end(), line.begin(), line.end());
        if (i == 2)
            bytes.insert(bytes.end(), other.begin(), other.end());
    }
    for (const bool handshake : {true, false}) {
        SCOPED_TRACE(handshake ? "handshake" : "verify");
        backend->ClearCalls();
        CheckedSend checked(inbox, handshake, PollWait);
        TMemoryStream file;
        TMemoryStream packet;
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        file.SetPosition(0);
        loader::SendFile(file, packet, kPort, {}, checked.Hooks());
        EXPECT_TRUE(checked.Finish().Clean());
        const auto calls = backend->Calls("long");
        ASSERT_EQ(calls.size(), kSetup.size() + 1);
        for (size_t i = 0; i < calls.size(); ++i) {
            const bool isOther = calls[i].bytes == other;
            EXPECT_EQ(calls[i].atOnce, handshake && !isOther) << "message " << i;
            if (isOther) {
                ASSERT_LT(i + 1, calls.size());
                EXPECT_GE(calls[i + 1].begin - calls[i].end, loader::kMessagePause) << "the pause after it";
            }
        }
    }
}

TEST_F(DialogueTest, HandshakeStopsAtTheFirstLineWithoutAnAnswer)
{
    unit.SetFaults({.lostAt = {2}});
    Run({&unit});
    try {
        SendChecked(kSetup, true);
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The controller did not answer BCL line 2 (  .name 'Test') within 1 s");
    }
    EXPECT_EQ(simulator->Sim().Arrived().size(), 3U);  // nothing after that line
}

// With the handshake, the last line waits for its answer as long as every other line does.
TEST_F(DialogueTest, HandshakeGivesTheLastLineTheSameBound)
{
    unit.SetFaults({.delay = 800ms});  // under the bound, past the grace of a plain verify
    Run({&unit});
    const VerifyReport report = SendChecked({"$rev R1", "$end"}, true, false);
    EXPECT_TRUE(report.Clean()) << report.unanswered.size() << " lines without an answer";
    EXPECT_EQ(report.answered, 2);
}

// A unit of the other model on the addressed device answers "$rev R1" with a wrong revision:
// that is what is reported, not "no answer".
TEST_F(DialogueTest, TheOtherModelsAnswerIsReportedAsWhatItIs)
{
    bcsim::SimulatedController bcf(kModelBcf2000, 0);
    Run({&bcf});
    const std::vector<std::string> lines = {"$rev R1", "$end"};
    {
        SCOPED_TRACE("verify");
        const VerifyReport report = SendChecked(lines, false, false);
        EXPECT_FALSE(report.Clean());
        EXPECT_TRUE(report.unanswered.empty());
        ASSERT_EQ(report.foreign.size(), 2u);
        EXPECT_EQ(ForeignAnswerText(report.foreign[0]),
                  "the BCF-2000 on this port answered: 5 wrong revision, to BCL line 0 ($rev R1) for a BCR-2000");
        EXPECT_EQ(report.foreign[1].code, 0);
    }
    {
        SCOPED_TRACE("handshake");
        try {
            SendChecked(lines, true, false);
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "The BCF-2000 on this port answered: 5 wrong revision, to BCL line 0 ($rev R1) for a BCR-2000");
        }
    }
}

// An input port that fails while a line waits for its answer ends the wait at once, with its text.
TEST_F(DialogueTest, AnInputThatFailsEndsTheWaitWithItsText)
{
    unit.SetFaults({.silent = true});
    Run({&unit});
    const std::string text = "JACK: the port BC:out is no longer connected";
    std::thread fail([&] {
        std::this_thread::sleep_for(100ms);
        backend->InjectError(kPort, text);
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        SendChecked(kSetup, true);
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "No answer to BCL line 0 ($rev R1) can come: " + text);
    }
    fail.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, CheckedSend::kAnswerTimeout) << "not after the bound";

    // A verify says it after the report's counts.
    inbox.Take();
    const VerifyReport report = SendChecked(kSetup, false);
    EXPECT_EQ(report.inputError, text);
}

TEST_F(DialogueTest, BackupRecordsAPresetAndItSendsBackClean)
{
    Run({&unit});
    const BackupResult backup = Backup(kPort, inbox, 7, 1s, PollWait);
    ASSERT_TRUE(backup.complete);
    std::vector<std::string> texts;
    for (const auto& line : backup.lines)
        texts.push_back(line.text);
    EXPECT_EQ(texts, unit.Preset(7));
    EXPECT_EQ(backend->Calls("long")[0].bytes, DataRequest(7));

    // The file goes back as it is: the unit answers every line with no error.
    const Bytes bytes = BackupFile(backup.lines);
    TMemoryStream file;
    file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.SetPosition(0);
    CheckedSend checked(inbox, true, PollWait);
    TMemoryStream packet;
    loader::SendFile(file, packet, kPort, {}, checked.Hooks());
    const VerifyReport report = checked.Finish();
    EXPECT_TRUE(report.Clean());
    EXPECT_EQ(report.sent, static_cast<int>(texts.size()));
    EXPECT_EQ(unit.Current(), texts);
}

TEST_F(DialogueTest, BackupOfTheCurrentSetupAndOneThatStopsShort)
{
    Run({&unit});
    SendChecked(kSetup, true, false);
    const BackupResult current = Backup(kPort, inbox, std::nullopt, 1s, PollWait);
    EXPECT_TRUE(current.complete);
    EXPECT_EQ(current.lines.size(), kSetup.size());

    unit.SetFaults({.stopBackupAfter = 3});
    const auto start = std::chrono::steady_clock::now();
    const BackupResult cut = Backup(kPort, inbox, 1, 200ms, PollWait);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.lines.size(), 3U);
}

// Every answer coming twice (a second route to the same input): a backup keeps one copy of each
// line, the quiet wait after it drops the copy that comes late, so the next backup gets its own
// preset; a line really lost is still found among the copies; and the wait has a bound when
// the input never goes quiet.
TEST_F(DialogueTest, BackupWithEachAnswerTwiceAndTheQuietWaitAfterIt)
{
    const auto texts = [](const BackupResult& backup) {
        std::vector<std::string> lines;
        for (const auto& line : backup.lines)
            lines.push_back(line.text);
        return lines;
    };
    Run({&unit});
    for (const auto after : {0ms, 30ms}) {
        SCOPED_TRACE(after.count());
        unit.SetFaults({.doubledAfter = after});
        const BackupResult seven = Backup(kPort, inbox, 7, 1s, PollWait);
        EXPECT_TRUE(seven.complete);
        EXPECT_EQ(texts(seven), unit.Preset(7));
        ASSERT_TRUE(AwaitQuiet(inbox, 100ms, 2s, PollWait));
        const BackupResult eight = Backup(kPort, inbox, 8, 1s, PollWait);
        EXPECT_TRUE(eight.complete);
        EXPECT_EQ(texts(eight), unit.Preset(8));
        ASSERT_TRUE(AwaitQuiet(inbox, 100ms, 2s, PollWait));
    }

    unit.SetFaults({.gapInPresets = {3}, .doubledAfter = 0ms});
    const BackupResult broken = Backup(kPort, inbox, 3, 1s, PollWait);
    EXPECT_FALSE(broken.complete);
    EXPECT_EQ(broken.gapAt, 2);

    // A line at every wait: never quiet, so the wait ends at its bound.
    const Bytes line = bcl::FrameBclLine(0, "$rev R1");
    const Waiter chatter = [&](int, std::chrono::milliseconds timeout) {
        std::this_thread::sleep_for(std::min(timeout, 5ms));
        inbox.Push(line.data(), line.size());
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(AwaitQuiet(inbox, 50ms, 200ms, chatter));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // A stopped wait is told.
    EXPECT_FALSE(AwaitQuiet(inbox, 50ms, 200ms, [](int, std::chrono::milliseconds) { return false; }));
}

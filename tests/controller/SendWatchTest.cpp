// The window's watch on the controller around a Send, against the simulated controller: the
// store decision before the store sequence, and the report after it.
#include "Bcl.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MidiTestSupport.h"
#include "SendFile.h"
#include "SendWatch.h"
#include "VirtualSimulator.h"

#include <gtest/gtest.h>

using namespace controller;
using namespace std::chrono_literals;

namespace {

// The lines go out with indexes 0 to 3, so errorAt = 2 in a test means the .name line. The $rev
// line has to come first: the simulated unit reads its model from index 0 and answers with an
// error code if it is missing or names another model.
const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'Watch'", "$end"};

// What one Send as the window makes it came to.
struct Outcome {
    bool listened = false;
    StoreDecision decision;
    // True once the store sequence went out, which does not prove that the unit took it: a
    // sequence with an error in it changes no preset.
    bool stored = false;
    // Covers every line of the Send, those of the store sequence included.
    VerifyReport report;
};

}  // namespace

class SendWatchTest : public VirtualBackendTest {
protected:
    void TearDown() override
    {
        // The simulator was built on the backend, so it goes before the base class tears down.
        simulator.reset();
        if (MidiOutput()->GetHandle(0) != nullptr)
            MidiOutput()->Close(0);
        VirtualBackendTest::TearDown();
    }
    // Ports: output `output`; inputs `answer` (the simulator answers there) and its own.
    void Start(const std::string& output, const std::string& answer)
    {
        // A test may call Start several times, once for each case, so the old simulator has to go
        // before UseBackend puts another backend in place.
        simulator.reset();
        if (backend && MidiOutput()->GetHandle(0) != nullptr)
            MidiOutput()->Close(0);
        UseBackend({output}, {answer, "Simulator listen"});
        // The simulator is behind output 0, listens on input 1 and answers on input 0, the order
        // in which UseBackend was given the names.
        simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 0, 1, 0,
                                                              std::vector<bcsim::SimulatedController*>{&unit});
        MidiOutput()->Open(0);
    }
    // A Send as the window makes it: the file, the decision, the store sequence for preset 3
    // when the decision lets it, the report.
    Outcome Send(bool withFile = true)
    {
        Outcome outcome;
        // The watch exists before the first message goes out, and its hooks go to both sends.
        // BeforeStore has to come between file and store sequence, and Finish after both.
        SendWatch watch(MidiOutput()->SystemName(0), MidiInput()->SystemNames());
        outcome.listened = watch.Listening();
        const loader::SendHooks hooks = watch.Hooks();
        TMemoryStream file;
        const Bytes bytes = bcsim::BclFile(kSetup);
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        TMemoryStream packet;
        // Without the file BeforeStore decides on no lines at all, which lets the store go ahead.
        if (withFile)
            loader::SendFile(file, packet, 0, {}, hooks);
        outcome.decision = watch.BeforeStore();
        if (outcome.decision.store) {
            loader::SendMessages(bcl::StoreSequence(3, bcl::Controller::BCR2000), packet, 0, hooks);
            outcome.stored = true;
        }
        outcome.report = watch.Finish();
        return outcome;
    }

    // Declared before the simulator, which holds a pointer to it, and so destroyed after it.
    bcsim::SimulatedController unit;
    std::unique_ptr<bcsim::VirtualSimulator> simulator;
};

TEST_F(SendWatchTest, ListensOnTheInputThatPairsAsTheCliPairs)
{
    struct Case {
        const char* what;
        std::string output;
        std::string answer;
        bool listens;
    };
    for (const Case& c : std::vector<Case>{{"the same name", "BC Port", "BC Port", true},
                                           {"the one input of the client", "bcsim:in", "bcsim:out", true},
                                           {"no input pairs", "BC Port", "BC Port In", false}}) {
        SCOPED_TRACE(c.what);
        // The error is set in all three cases. In the last one nobody hears it, so the store goes
        // ahead just as it would with no watch.
        unit.SetFaults({.errorAt = 1, .errorCode = 13});
        Start(c.output, c.answer);
        const Outcome outcome = Send();
        EXPECT_EQ(outcome.listened, c.listens);
        EXPECT_EQ(outcome.stored, !c.listens) << "errors heard keep the preset";
        EXPECT_EQ(outcome.decision.errors.size(), c.listens ? 1U : 0U);
        EXPECT_EQ(backend->Calls("open-in").size(), c.listens ? 2U : 1U) << "the simulator's own, and ours";
    }
}

TEST_F(SendWatchTest, ErrorsInTheFileKeepThePreset)
{
    unit.SetFaults({.errorAt = 2, .errorCode = 99});
    Start("BC Port", "BC Port");
    const Outcome outcome = Send();
    EXPECT_FALSE(outcome.stored);
    // The unit records each line it gets, faulty or not: 4 for the file alone, where a store
    // sequence would have made it 7.
    EXPECT_EQ(unit.Received().size(), kSetup.size()) << "no store sequence went out";
    ASSERT_EQ(outcome.decision.errors.size(), 1U);
    EXPECT_EQ(outcome.decision.errors[0].line.text, "  .name 'Watch'");
    EXPECT_EQ(SendWatch::RefusalText(outcome.decision, 3),
              "The controller reported errors in 1 of 4 BCL lines:\n"
              "BCL line 2 \"  .name 'Watch'\": code 99 (unknown)\n\n"
              "Preset 3 was not stored: it was left as it was.");
    // The same error in the wording for a Send with no store to refuse: no total of lines and no
    // word on the preset.
    EXPECT_EQ(SendWatch::ErrorsText(outcome.decision.errors),
              "The controller reported errors in 1 BCL line:\nLine 2 \"  .name 'Watch'\": code 99 (unknown)");
}

TEST_F(SendWatchTest, AnswersLostPartWayKeepThePreset)
{
    unit.SetFaults({.lostAt = {1, 3}});
    Start("BC Port", "BC Port");
    const Outcome outcome = Send();
    EXPECT_FALSE(outcome.stored);
    EXPECT_TRUE(outcome.decision.errors.empty());
    ASSERT_EQ(outcome.decision.unanswered.size(), 2U);
    EXPECT_EQ(SendWatch::RefusalText(outcome.decision, 3),
              "The controller answered 2 of 4 BCL lines:\n"
              "BCL line 1 \"$preset\": no answer\n"
              "BCL line 3 \"$end\": no answer\n\n"
              "Preset 3 was not stored: it was left as it was.");
}

TEST_F(SendWatchTest, CleanOrSilentUnitsAreStoredInto)
{
    Start("BC Port", "BC Port");
    const Outcome clean = Send();
    EXPECT_TRUE(clean.stored);
    EXPECT_TRUE(clean.report.Clean());
    // 4 lines of the file and 3 of the store sequence.
    EXPECT_EQ(clean.report.sent, 7);
    // The file's $end made the setup current, and the store sequence then copied it to preset 3.
    EXPECT_EQ(unit.Preset(3), kSetup);

    // A unit with no cable back: stored as without a watch, and no wait for it after the store.
    unit.SetFaults({.silent = true});
    // No new Start is needed: the $end of the last block has set the unit back to expect index 0.
    const Outcome silent = Send();
    EXPECT_TRUE(silent.listened);
    EXPECT_TRUE(silent.stored);
    EXPECT_TRUE(silent.report.errors.empty());
    EXPECT_EQ(silent.report.answered, 0);
}

TEST_F(SendWatchTest, TheStoreSequenceAloneIsStoredAndItsErrorsReported)
{
    // With no file sent, index 2 is the $end of the store sequence itself.
    unit.SetFaults({.errorAt = 2, .errorCode = 13});
    Start("BC Port", "BC Port");
    const Outcome outcome = Send(false);
    EXPECT_TRUE(outcome.stored) << "no file line to decide on";
    ASSERT_EQ(outcome.report.errors.size(), 1U);
    EXPECT_EQ(outcome.report.errors[0].line.text, "$end");
}

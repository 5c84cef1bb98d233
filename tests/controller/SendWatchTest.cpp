// The window's watch on the controller around a Send, against the simulated controller.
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

const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'Watch'", "$end"};

}  // namespace

class SendWatchTest : public VirtualBackendTest {
protected:
    void TearDown() override
    {
        simulator.reset();
        if (MidiOutput()->GetHandle(0) != nullptr)
            MidiOutput()->Close(0);
        VirtualBackendTest::TearDown();
    }
    // Ports: output "BC Port"; inputs `answer` (the simulator answers there) and its own.
    void Start(const std::string& answer)
    {
        UseBackend({"BC Port"}, {answer, "Simulator listen"});
        simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 0, 1, 0,
                                                              std::vector<bcsim::SimulatedController*>{&unit});
        MidiOutput()->Open(0);
    }
    // A Send as the window makes it: the file, then the store sequence for preset 3.
    std::vector<LineError> Send(bool withFile = true)
    {
        SendWatch watch("BC Port");
        TMemoryStream file;
        const Bytes bytes = bcsim::BclFile(kSetup);
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        TMemoryStream packet;
        if (withFile)
            loader::SendFile(file, packet, 0);
        loader::SendMessages(bcl::StoreSequence(3, bcl::Controller::BCR2000), packet, 0);
        const auto lines = bcl::StoreSequenceLines(3, bcl::Controller::BCR2000);
        listened = watch.Listening();
        return watch.Finish(withFile ? &file : nullptr, {lines.begin(), lines.end()});
    }

    bcsim::SimulatedController unit;
    std::unique_ptr<bcsim::VirtualSimulator> simulator;
    bool listened = false;
};

TEST_F(SendWatchTest, TheUnitsErrorsOnTheInputOfTheSameName)
{
    unit.SetFaults({.errorAt = 2, .errorCode = 99});
    Start("BC Port");
    const auto errors = Send();
    EXPECT_TRUE(listened);
    // Index 2 of the file, and index 2 of the store sequence after it.
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[0].line.index, 2);
    EXPECT_EQ(errors[0].line.text, "  .name 'Watch'");
    EXPECT_EQ(errors[1].line.text, "$end");
    EXPECT_EQ(SendWatch::ErrorsText({errors[0]}),
              "The controller reported errors in 1 BCL line:\nLine 2 \"  .name 'Watch'\": code 99 (unknown)");
    // The store sequence alone: its line 2 is "$end".
    const auto storeOnly = Send(false);
    ASSERT_EQ(storeOnly.size(), 1U);
    EXPECT_EQ(storeOnly[0].line.text, "$end");
}

TEST_F(SendWatchTest, CleanOrSilentOrNoSuchInputGiveNothing)
{
    Start("BC Port");
    EXPECT_TRUE(Send().empty());
    unit.SetFaults({.silent = true});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Send().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "did not hang";

    simulator.reset();
    MidiOutput()->Close(0);
    unit.SetFaults({.errorAt = 1});
    Start("BC Port 2");  // a client rule would pair it; the window asks for the very name
    EXPECT_TRUE(Send().empty());
    EXPECT_FALSE(listened);
    EXPECT_TRUE(backend->Calls("open-in").size() == 1U) << "only the simulator's own input opened";
}

// The fixture of the tests of patchloft-cli's controller commands: the simulated controller on
// the in-process test backend, behind output "BC Port" and answering on input "BC Port".
#pragma once

#include "BcMessage.h"
#include "CliTestSupport.h"
#include "VirtualSimulator.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

// A small setup of BCL lines, "$rev R1" to "$end".
inline const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'Test'", "$encoder 1",
                                             "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};

class ControllerCommandsTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        UseBackend({"BC Port"}, {"BC Port", "Simulator listen"});
    }
    void TearDown() override
    {
        simulator.reset();
        CliTest::TearDown();
    }
    void Start(std::vector<bcsim::SimulatedController*> units)
    {
        simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 0, 1, 0, std::move(units));
    }
    // Every message that went out is an identity request, a BCL line or a data request.
    void ExpectOnlyDialogueCommands() const
    {
        for (const Bytes& sent : Sent()) {
            const auto message = controller::ParseBcMessage(sent);
            ASSERT_TRUE(message);
            EXPECT_THAT(message->command, testing::AnyOf(0x01, 0x20, 0x40));
        }
    }

    bcsim::SimulatedController unit;
    std::unique_ptr<bcsim::VirtualSimulator> simulator;
};


// Two units on USB at once, reached through each bridge a desktop has: a USB MIDI gadget named
// "BCR2000" on one USB bus and one named "BCF2000" on the other (dummy_hcd with two device
// controllers), the simulated controllers answering at their device ends as a BCR-2000 (device 1)
// and a BCF-2000 (device 2). Through a2jmidid and through PipeWire's ALSA sequencer bridge,
// patchloft-cli is given each unit's bridged output port by its full name and finds the input
// of the answers itself; each unit is identified, sent a setup with its lines checked and stored
// (where the bridge carries BCL lines; where it does not, the send is refused before its first
// message: see CarriesLongMessages), and backed up, and the other unit hears nothing of it.
#include "Bridges.h"
#include "CliProcess.h"
#include "DeviceEnd.h"
#include "SimulatedController.h"
#include "TestSupport.h"
#include "UsbGadget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

using testing::HasSubstr;
using namespace controller;
using namespace std::chrono_literals;

namespace patchloft::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Unit {
    Unit(const std::string& product, const std::string& controller, const std::string& cardId, uint8_t model,
         uint8_t device)
        : sim(model, device), gadget(product, controller, cardId)
    {
    }
    // Plugs it in and has the simulated controller answer at its end.
    void Start()
    {
        gadget.Plug();
        end = std::make_unique<DeviceEnd>(gadget.DeviceSide(), std::vector<bcsim::SimulatedController*>{&sim});
    }

    bcsim::SimulatedController sim;
    UsbGadget gadget;
    std::unique_ptr<DeviceEnd> end;
};

// What tells the two apart: the name of the sequencer's client (the product), patchloft-cli's
// --controller, the setup's first line, and what identify prints for it.
struct UnitFacts {
    std::string product;
    std::string controllerOption;
    std::string rev;
    std::string identified;
};

const UnitFacts kFacts[] = {
    {"BCR2000", "bcr", "$rev R1", "BCR-2000\tdevice 1\tBCR2000 1.10\n"},
    {"BCF2000", "bcf", "$rev F1", "BCF-2000\tdevice 2\tBCF2000 1.10\n"},
};

// Both units, made and started in main before any bridge is (a bridge would take the gadgets'
// own ends).
std::vector<std::unique_ptr<Unit>>& Units()
{
    static std::vector<std::unique_ptr<Unit>> units;
    return units;
}

// The full names of the output ports patchloft-cli lists (the third column where it differs
// from the listed name).
std::vector<std::string> OutputsListed(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> names;
    for (const std::string& line : Lines(RunCli({"ports"}, env).out)) {
        std::vector<std::string> fields;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields.size() >= 2)
            names.push_back(fields.back());
    }
    return names;
}

// a2jmidid passes no event longer than 16 bytes from JACK on to the sequencer, and says nothing
// of it: a unit's identity request (8 bytes) and its request for a preset (9) get there, BCL
// lines (17 bytes and more) would not, so patchloft-cli refuses to send them there at all. The
// unit's answers come back whole.
bool CarriesLongMessages(BridgeKind kind) { return kind != BridgeKind::A2jmidid; }

class UsbBridgeTest : public testing::TestWithParam<BridgeKind> {};

TEST_P(UsbBridgeTest, EachUnitThroughTheBridgeAndNeverTheOther)
{
    Bridge bridge(GetParam());
    if (const std::string why = bridge.Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(bridge.Start());
    const auto env = bridge.ClientEnvironment();

    // Each unit's bridged output, once the bridge has made both.
    std::vector<std::string> outputs(std::size(kFacts));
    const auto until = Clock::now() + 30s;
    for (;;) {
        const std::vector<std::string> listed = OutputsListed(env);
        bool all = true;
        for (size_t u = 0; u < outputs.size(); ++u) {
            outputs[u].clear();
            int found = 0;
            for (const std::string& name : listed)
                if (bridge.IsOutputOf(name, kFacts[u].product, kFacts[u].product + " MIDI 1")) {
                    outputs[u] = name;
                    ++found;
                }
            all = all && found == 1;
        }
        if (all)
            break;
        ASSERT_LT(Clock::now(), until) << "the bridge did not list each unit's output once:\n"
                                       << RunCli({"ports"}, env).out << bridge.Log();
        std::this_thread::sleep_for(500ms);
    }

    support::TempDir dir("patchloft-bridge");
    for (size_t u = 0; u < outputs.size(); ++u) {
        const UnitFacts& facts = kFacts[u];
        Unit& unit = *Units()[u];
        const DeviceEnd& other = *Units()[1 - u]->end;
        const std::string& port = outputs[u];
        SCOPED_TRACE(facts.product + " on " + port);
        const size_t otherHeard = other.Bytes().size();

        const CliResult identify = RunCli({"identify", "--port", port, "--timeout", "2"}, env);
        EXPECT_EQ(identify.code, 0) << identify.err << bridge.Log();
        EXPECT_EQ(identify.out, facts.identified);

        // A setup of this unit's own through this bridge, checked line by line and stored.
        const std::vector<std::string> setup{facts.rev, "$preset", "  .name '" + BridgeName(GetParam()) + " " + facts.product + "'",
                                             "$encoder 1", "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};
        const std::vector<std::string> before = unit.sim.Preset(6);
        const size_t heard = unit.end->Bytes().size();
        const std::string file = dir.Write(facts.product + ".syx", bcsim::BclFile(setup));
        const CliResult verify =
            RunCli({"send", "--port", port, "--verify", "--preset", "6", "--controller", facts.controllerOption, file}, env);
        if (CarriesLongMessages(GetParam())) {
            EXPECT_EQ(verify.code, 0) << verify.err;
            EXPECT_EQ(verify.out, "BCL lines sent: 10, answered: 10, with errors: 0\n");
            EXPECT_EQ(unit.sim.Preset(6), setup);
        } else {
            // The lines longer than 16 bytes would never reach the unit: the send is refused
            // before its first message, and names the unit's own ALSA sequencer port instead.
            EXPECT_EQ(verify.code, 1) << verify.out << verify.err;
            EXPECT_EQ(verify.out, "");
            EXPECT_THAT(verify.err, HasSubstr("The port " + port + " carries at most 16 bytes a message"));
            size_t longest = 0;
            for (const auto& message : support::CutAtF7(bcsim::BclFile(setup)))
                longest = std::max(longest, message.size());
            EXPECT_THAT(verify.err, HasSubstr(".syx has " + std::to_string(longest) +
                                              " bytes, so nothing was sent: send to " + facts.product +
                                              " MIDI 1 instead, which reaches the same unit without the bridge\n"));
            EXPECT_EQ(unit.end->Bytes().size(), heard) << "a message reached the unit";
            EXPECT_EQ(unit.sim.Preset(6), before);
        }

        // The backup is of this unit's preset (its first line names the model).
        const std::vector<std::string> stored = unit.sim.Preset(6);
        ASSERT_EQ(stored.front(), facts.rev);
        const std::string backup = dir / (facts.product + "-backup.syx");
        CliResult back = RunCli({"backup", "--port", port, "--preset", "6", backup}, env);
        // a2jmidid drops events when the machine cannot keep up with it (seen in a starved guest):
        // the backup must then say so and write nothing, and a second try through the same
        // bridge must come whole.
        for (int retry = 0; retry < 2 && back.code == 1 && back.err.find("were lost") != std::string::npos;
             ++retry) {
            EXPECT_FALSE(std::filesystem::exists(backup)) << "a backup with lost lines was written";
            back = RunCli({"backup", "--port", port, "--preset", "6", backup}, env);
        }
        EXPECT_EQ(back.code, 0) << back.err;
        EXPECT_EQ(support::TempDir::Read(backup), bcsim::BclFile(stored)) << "the backup is not this unit's preset";

        EXPECT_EQ(other.Bytes().size(), otherHeard) << "the other unit heard what was meant for this one";
    }
}

INSTANTIATE_TEST_SUITE_P(Bridges, UsbBridgeTest, testing::Values(BridgeKind::A2jmidid, BridgeKind::PipeWire),
                         [](const testing::TestParamInfo<BridgeKind>& road) { return BridgeName(road.param); });

}  // namespace
}  // namespace patchloft::test

int main(int argc, char** argv)
{
    using namespace patchloft::test;
    testing::InitGoogleTest(&argc, argv);
    if (const std::string why = UsbTestsUnavailable(); !why.empty()) {
        std::printf("SKIPPED: %s\n", why.c_str());
        return 77;
    }
    try {
        Units().push_back(std::make_unique<Unit>("BCR2000", "dummy_udc.0", "PatchloftBcr", kModelBcr2000, 0));
        Units().push_back(std::make_unique<Unit>("BCF2000", "dummy_udc.1", "PatchloftBcf", kModelBcf2000, 1));
        for (auto& unit : Units())
            unit->Start();
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    Units().clear();
    return result;
}

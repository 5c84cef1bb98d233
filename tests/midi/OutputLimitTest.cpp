// What an output port behind a bridge carries, as the port list tells it: the JACK backend's
// names for a2jmidid's ports, the port that reaches the same unit without the bridge, and the
// refusal a sender gets before its first message.
#include "Backend.h"
#include "JackBridges.h"
#include "Midi.h"
#include "MidiTestSupport.h"
#include "MmSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// A MIDI system that lists the ports it is given and opens none; `jack` ones have the JACK
// backend's limits.
class ListedPorts final : public mmsys::Backend {
public:
    ListedPorts(std::string name, std::vector<mmsys::PortInfo> outputs, bool jack)
        : FName(std::move(name)), FOutputs(std::move(outputs)), FJack(jack)
    {
    }
    std::string Name() const override { return FName; }
    std::vector<mmsys::PortInfo> OutputPorts() override { return FOutputs; }
    std::vector<mmsys::PortInfo> InputPorts() override { return {}; }
    mmsys::Status OpenOutput(const mmsys::PortInfo&, std::unique_ptr<mmsys::OutputConnection>&) override
    {
        return mmsys::Status::Fail("not opened in this test");
    }
    mmsys::Status OpenInput(const mmsys::PortInfo&, mmsys::InputSink&, std::unique_ptr<mmsys::InputConnection>&) override
    {
        return mmsys::Status::Fail("not opened in this test");
    }
    mmsys::BridgeLimit OutputBridgeLimit(const mmsys::PortInfo& port) const override
    {
        return FJack ? mmsys::JackBridgeLimit(port.address) : mmsys::BridgeLimit{};
    }
    std::optional<std::string> LockKey(const mmsys::PortInfo&) const override { return std::nullopt; }

private:
    std::string FName;
    std::vector<mmsys::PortInfo> FOutputs;
    bool FJack;
};

mmsys::PortInfo Jack(const std::string& name) { return {name, name, name}; }
mmsys::PortInfo Alsa(const std::string& client, const std::string& port, const std::string& address)
{
    return {port, client + ":" + port, address};
}

class OutputLimitTest : public VirtualBackendTest {
protected:
    void List(std::vector<mmsys::PortInfo> alsa, std::vector<mmsys::PortInfo> jack)
    {
        support::FreePortLists();
        mmsys::SetBackends({std::make_shared<ListedPorts>("ALSA", std::move(alsa), false),
                            std::make_shared<ListedPorts>("JACK", std::move(jack), true)});
    }
    // The index of the port with this full name.
    static int Index(const std::string& systemName)
    {
        const auto names = MidiOutput()->SystemNames();
        const auto at = std::find(names.begin(), names.end(), systemName);
        return at == names.end() ? -1 : static_cast<int>(at - names.begin());
    }
};

const std::string kBcrPlayback = "a2j:BCR2000 [24] (playback): BCR2000 MIDI 1";

// Only a playback port of a2jmidid's own client, named as a2jmidid names them, is limited.
TEST_F(OutputLimitTest, OnlyA2jmididsPlaybackPortsCarryAtMost16Bytes)
{
    const struct {
        std::string name;
        size_t most;
    } cases[] = {
        {kBcrPlayback, 16},
        {"a2j:BCF2000 [32] (playback): BCF2000 MIDI 1", 16},
        {"a2j:Midi Through [14] (playback): Midi Through Port-0", 16},
        {"a2j:BCR2000 [24] (capture): BCR2000 MIDI 1", 0},     // the other direction's name
        {"a2j:BCR2000 (playback): BCR2000 MIDI 1", 0},         // no client number: not a2jmidid's pattern
        {"a2j-01:BCR2000 [24] (playback): BCR2000 MIDI 1", 0}, // another client
        {"xa2j:BCR2000 [24] (playback): BCR2000 MIDI 1", 0},
        {"system:midi_playback_1", 0},
        {"Midi-Bridge:BCR2000 at usb-dummy_hcd.0-1:(playback_0) BCR2000 MIDI 1", 0},
        {"synth:in", 0},
    };
    std::vector<mmsys::PortInfo> jack;
    for (const auto& c : cases)
        jack.push_back(Jack(c.name));
    List({}, jack);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = Index(c.name);
        ASSERT_GE(port, 0);
        EXPECT_EQ(MidiOutput()->MaxMessageBytes(port), c.most);
        EXPECT_EQ(mmsys::OutputPortLimit(static_cast<mmsys::UINT_PTR>(port)).maxMessageBytes, c.most);
    }
    EXPECT_EQ(mmsys::OutputPortLimit(99).maxMessageBytes, 0u) << "a port not listed has none";
}

// Up to the limit nothing is said; past it the refusal names the port, the limit and why, the
// longest message, and the way round the bridge: the unit's own ALSA port when it is listed
// (by its client's name and number, which tell two identical units apart), else other roads.
TEST_F(OutputLimitTest, ALongerMessageIsRefusedWithTheWayRoundTheBridge)
{
    List({Alsa("BCR2000", "BCR2000 MIDI 1", "24:0"), Alsa("BCR2000", "BCR2000 MIDI 1", "28:0"),
          Alsa("BCF2000", "BCF2000 MIDI 1", "32:0")},
         {Jack(kBcrPlayback), Jack("a2j:BCR2000 [28] (playback): BCR2000 MIDI 1"),
          Jack("a2j:BCF2000 [40] (playback): BCF2000 MIDI 1"), Jack("synth:in")});
    const int bcr24 = Index(kBcrPlayback);
    ASSERT_GE(bcr24, 0);
    EXPECT_EQ(Raised([&] { MidiOutput()->CheckCarries(bcr24, 16, "the longest message of a.syx"); }),
              "(nothing raised)");
    const std::string refused24 = Raised([&] { MidiOutput()->CheckCarries(bcr24, 45, "the longest message of a.syx"); });
    EXPECT_EQ(refused24, "The port " + kBcrPlayback +
                             " carries at most 16 bytes a message (a2jmidid drops every longer JACK event on its way to "
                             "the ALSA sequencer, without a word); the longest message of a.syx has 45 bytes, so "
                             "nothing was sent: send to " +
                             MidiOutput()->Name(0) + " instead, which reaches the same unit without the bridge");

    // The second BCR2000's own port, never the first's.
    const int bcr28 = Index("a2j:BCR2000 [28] (playback): BCR2000 MIDI 1");
    EXPECT_THAT(Raised([&] { MidiOutput()->CheckCarries(bcr28, 17, "x"); }),
                HasSubstr("send to " + MidiOutput()->Name(1) + " instead"));
    EXPECT_NE(MidiOutput()->Name(0), MidiOutput()->Name(1));

    // The BCF2000 behind a2jmidid has client number 40, but its ALSA port is 32: a unit
    // plugged in again, or another one; not offered.
    const int bcf = Index("a2j:BCF2000 [40] (playback): BCF2000 MIDI 1");
    EXPECT_THAT(Raised([&] { MidiOutput()->CheckCarries(bcf, 17, "the longest of the store messages"); }),
                testing::EndsWith("the longest of the store messages has 17 bytes, so nothing was sent: connect the "
                                  "unit through the ALSA sequencer or PipeWire instead"));

    // A port without a limit carries anything.
    EXPECT_EQ(Raised([&] { MidiOutput()->CheckCarries(Index("synth:in"), 100000, "x"); }), "(nothing raised)");
    // An index outside the list raises as every other call does.
    EXPECT_THAT(Raised([&] { MidiOutput()->CheckCarries(99, 1, "x"); }), HasSubstr("out of bounds"));
}

// The limits follow the list: after a relist each port has its own again.
TEST_F(OutputLimitTest, TheLimitsFollowARelist)
{
    List({}, {Jack("synth:in"), Jack(kBcrPlayback)});
    ASSERT_EQ(MidiOutput()->MaxMessageBytes(1), 16u);
    mmsys::SetBackends({std::make_shared<ListedPorts>("JACK", std::vector{Jack(kBcrPlayback), Jack("synth:in")}, true)});
    MidiOutput()->Relist();
    EXPECT_EQ(MidiOutput()->MaxMessageBytes(Index(kBcrPlayback)), 16u);
    EXPECT_EQ(MidiOutput()->MaxMessageBytes(Index("synth:in")), 0u);
}

}  // namespace

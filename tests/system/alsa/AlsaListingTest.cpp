// What the ALSA backend lists: the sequencer's ports of each direction, by the sequencer's
// names, never ours and never the system's.
#include "AlsaTest.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace patchloft::test {
namespace {

using mmsys::PortInfo;

// Tests of which ports the ALSA backend offers, how it finds one again by address, and how it
// reports changes. Each test asks the fixture's fresh backend for its lists directly; only the
// first also looks ports up through the service, with OutputIndex and InputIndex. Ports the kernel
// does not provide come from a PeerClient, so a test makes one appear or go by building or
// destroying that object. Has compares name, qualified name and address together, since a match on
// one of them would prove too little.
bool Has(const std::vector<PortInfo>& ports, const PortInfo& want)
{
    return std::any_of(ports.begin(), ports.end(), [&](const PortInfo& p) {
        return p.name == want.name && p.qualified == want.qualified && p.address == want.address;
    });
}

// The name alone is enough where a test asks only whether a port is listed at all.
bool Named(const std::vector<PortInfo>& ports, const std::string& name)
{
    return std::any_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.name == name; });
}

TEST_F(AlsaTest, ListsMidiThroughAndTheVirMidiPortsInBothDirections)
{
    for (const bool output : {true, false}) {
        SCOPED_TRACE(output ? "outputs" : "inputs");
        const auto ports = output ? FBackend->OutputPorts() : FBackend->InputPorts();
        EXPECT_TRUE(Has(ports, {"Midi Through Port-0", "Midi Through:Midi Through Port-0", "14:0"}));
        // With d = 2 the port is "VirMIDI 0-2", its qualified name "Virtual Raw MIDI 0-2:VirMIDI
        // 0-2" and its address "18:0": each device is a client of its own, numbered from 16.
        for (int d = 0; d < 4; ++d) {
            const std::string name = "VirMIDI 0-" + std::to_string(d);
            EXPECT_TRUE(Has(ports, {name, "Virtual Raw MIDI 0-" + std::to_string(d) + ":" + name,
                                    std::to_string(16 + d) + ":0"}))
                << name;
        }
        // rfind with start 0 matches only at the front, so "0:1" is caught and "20:0" is not.
        // Client 0 is the sequencer's own System client.
        for (const auto& p : ports)
            EXPECT_NE(p.address.rfind("0:", 0), 0u) << "a system port is listed: " << p.qualified;
    }
    // The service shows them under the sequencer's own names (they are unique here).
    EXPECT_TRUE(OutputIndex("Midi Through Port-0").has_value());
    EXPECT_TRUE(OutputIndex("VirMIDI 0-3").has_value());
    EXPECT_TRUE(InputIndex("Midi Through Port-0").has_value());
    EXPECT_TRUE(InputIndex("VirMIDI 0-0").has_value());
}

TEST_F(AlsaTest, NeverListsOurOwnPorts)
{
    std::unique_ptr<mmsys::OutputConnection> out;
    std::unique_ptr<mmsys::InputConnection> in;
    support::RecordingSink sink;
    ASSERT_TRUE(FBackend->OpenOutput(Port("Midi Through Port-0", true), out).ok());
    ASSERT_TRUE(FBackend->OpenInput(Port("Midi Through Port-0", false), sink, in).ok());
    // Our ports exist now (the one we write from can be read, the one we read into written).
    // Neither this client lists them, nor another Patchloft's (as another process has one).
    const auto other = mmsys::CreateAlsaBackend();
    ASSERT_NE(other, nullptr);
    // Both connections must still be open here, or the lists would have nothing of ours to leave
    // out. The second backend is a separate client, so its own client number does not tell it
    // whose ports these are.
    for (const auto& backend : {FBackend, other})
        for (const auto& ports : {backend->OutputPorts(), backend->InputPorts()})
            for (const auto& p : ports)
                EXPECT_NE(p.qualified.rfind("Patchloft:", 0), 0u) << "a port of ours is listed: " << p.qualified;
    EXPECT_TRUE(out->Close().ok());
    EXPECT_TRUE(in->Close().ok());
}

TEST_F(AlsaTest, ListsAPortByWhatItsCapabilitiesAllow)
{
    // An output needs WRITE together with SUBS_WRITE, an input READ together with SUBS_READ, and
    // NO_EXPORT hides a port that would otherwise qualify.
    struct Case {
        const char* name;
        unsigned caps;
        bool output, input;
    } cases[] = {
        {"takes subscribed writes", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, true, false},
        {"can be read by subscription", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, false, true},
        {"both ways",
         SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, true,
         true},
        {"writes without subscription", SND_SEQ_PORT_CAP_WRITE, false, false},
        {"hidden from listings", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerClient peer(c.name, c.caps);
        EXPECT_EQ(Has(FBackend->OutputPorts(), {c.name, std::string("peer ") + c.name + ":" + c.name, peer.Address()}),
                  c.output);
        EXPECT_EQ(Named(FBackend->InputPorts(), c.name), c.input);
    }
}

TEST_F(AlsaTest, OpeningByAnAddressThatFindsNoSuchPortFailsWithAText)
{
    // A port is found again by its address, and only with the listed name and capabilities.
    PeerClient peer("Patchloft unsubscribable", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_READ);
    // The first three addresses are refused as malformed; the others are well formed but lead to
    // no port that fits. 270 is 14 + 256, so a client number cut to eight bits would wrongly reach
    // Midi Through at 14:0.
    struct Case {
        const char* why;
        mmsys::PortInfo port;
        const char* text;
    } cases[] = {
        {"no address", {"Midi Through Port-0", "Midi Through:Midi Through Port-0", "Midi Through"}, "is no port address"},
        {"a client beyond 255", {"Midi Through Port-0", "", "270:0"}, "is no port address"},
        {"more after the port", {"Midi Through Port-0", "", "14:0:1"}, "is no port address"},
        {"no port there", {"Midi Through Port-0", "", "14:99"}, "has gone"},
        {"another port at the address", {"VirMIDI 0-0", "", "14:0"}, "has gone"},
        {"no subscription allowed", {peer.PortName(), "", peer.Address()}, "has gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::unique_ptr<mmsys::OutputConnection> out;
        std::unique_ptr<mmsys::InputConnection> in;
        support::RecordingSink sink;
        for (const auto& s : {FBackend->OpenOutput(c.port, out), FBackend->OpenInput(c.port, sink, in)}) {
            EXPECT_FALSE(s.ok());
            EXPECT_NE(s.text.find(c.text), std::string::npos) << s.text;
            EXPECT_NE(s.text.find(c.port.address), std::string::npos) << s.text;
        }
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(in, nullptr);
    }
}

}  // namespace
}  // namespace patchloft::test

namespace patchloft::test {
namespace {

// The backend hears the sequencer's announcements: a client that comes and goes is told of,
// on the watch's own thread, and nothing is told once the watch has gone.
TEST_F(AlsaTest, AnnouncesPortsThatComeAndGo)
{
    // Guards heard, which the watch's thread raises while the test's own thread reads it.
    std::mutex mutex;
    std::condition_variable told;
    int heard = 0;
    const auto waitFor = [&](int count) {
        std::unique_lock lock(mutex);
        // The >= lets one change bring several announcements, and the predicate also sees one that
        // came before the wait began. After five seconds without enough of them the result is
        // false.
        return told.wait_for(lock, std::chrono::seconds(5), [&] { return heard >= count; });
    };
    auto watch = FBackend->WatchPorts([&] {
        std::lock_guard lock(mutex);
        ++heard;
        told.notify_all();
    });
    ASSERT_NE(watch, nullptr);
    auto peer = std::make_unique<PeerClient>("Plugged In", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    ASSERT_TRUE(waitFor(1)) << "no announcement of the new port";
    EXPECT_TRUE(Named(FBackend->OutputPorts(), "Plugged In"));
    int before = 0;
    {
        std::lock_guard lock(mutex);
        before = heard;
    }
    peer.reset();
    ASSERT_TRUE(waitFor(before + 1)) << "no announcement of the port that went";
    EXPECT_FALSE(Named(FBackend->OutputPorts(), "Plugged In"));

    // The count is read only after the watch has gone, so an announcement that still arrives
    // during the reset is not taken for a late one.
    watch.reset();
    int after = 0;
    {
        std::lock_guard lock(mutex);
        after = heard;
    }
    PeerClient late("Too Late", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    // Nothing signals that no call came, so a stray one gets 200 ms to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, after) << "told after the watch went";
}

}  // namespace
}  // namespace patchloft::test

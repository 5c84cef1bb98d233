// An output to a port named and owned as a2jmidid's playback ports are (a client "a2j" of the
// test's own on a real JACK server): the service lists its limit, and a message longer than
// a2jmidid passes on is a failure with a text, never sent to be dropped on the way.
#include "JackServiceFixture.h"
#include "TestSupport.h"

#include <chrono>

using namespace patchloft::test;
using namespace std::chrono_literals;

namespace {

class JackBridgeOutput : public JackService {
protected:
    // The port of this full name in a fresh listing.
    static std::optional<mmsys::UINT> Listed(const std::string& name)
    {
        const mmsys::UINT n = mmsys::midiOutGetNumDevs();
        for (mmsys::UINT i = 0; i < n; ++i)
            for (const std::string& system : mmsys::PortSystemNames(true, i))
                if (system == name)
                    return i;
        return std::nullopt;
    }
};

TEST_F(JackBridgeOutput, A2jmididsPlaybackPortTakesSixteenBytesAndRefusesMore)
{
    JackTestReceiver bridge("a2j", false, "BCR2000 [24] (playback): BCR2000 MIDI 1");
    JackTestReceiver plain(UniqueClientName("rx"));
    const auto index = WaitListed(bridge.PortName(), &Listed, 5s);
    const auto plainIndex = WaitListed(plain.PortName(), &Listed, 5s);
    ASSERT_TRUE(index && plainIndex);
    EXPECT_EQ(mmsys::OutputPortLimit(*index).maxMessageBytes, 16u);
    EXPECT_EQ(mmsys::OutputPortLimit(*plainIndex).maxMessageBytes, 0u);

    mmsys::HMIDIOUT h = nullptr;
    ASSERT_EQ(mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    auto tooLong = support::SysEx(17);
    EXPECT_EQ(support::TextOf(SendLong(h, tooLong)),
              "JACK: a message of 17 bytes is too long for this port (a2jmidid passes on at most 16 bytes a message)");
    EXPECT_FALSE(bridge.WaitFor(1, 300ms));
    EXPECT_TRUE(bridge.Events().empty());
    // What it carries goes, and short messages as ever.
    auto sixteen = support::SysEx(16);
    EXPECT_EQ(SendLong(h, sixteen), mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(bridge.WaitFor(2, 5s));
    EXPECT_EQ(bridge.Messages()[0].bytes, sixteen);
    EXPECT_EQ(bridge.Messages()[1].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

}  // namespace

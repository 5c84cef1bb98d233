// The store sequence sent through the port layer to the in-process backend: one message after
// the other, no pause, a send error ending it there.
#include "Exception.h"
#include "LoaderTestSupport.h"
#include "MemoryStream.h"
#include "Sending.h"
#include "StoreSequence.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Sends the three messages of bcl::StoreSequence with loader::SendMessages and compares the
// backend's record with messages written out byte for byte. The packet belongs to the fixture, so
// a test can fill it beforehand and look at it after a sending that ended well or threw.
Bytes Content(const TMemoryStream& s) { return support::BytesOf(s); }

// The worked example: preset 5 on a BCF-2000.
const Bytes kRevF1{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72, 0x65, 0x76, 0x20, 0x46, 0x31, 0xF7};
// The byte before the first 24 is the message's index, 00, 01 and 02 over the three constants. The
// preset is text of two digits: 5 becomes 30 35.
const Bytes kStore05{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x73,
                     0x74, 0x6F, 0x72, 0x65, 0x20, 0x24, 0x30, 0x35, 0xF7};
const Bytes kEnd{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, 0x24, 0x65, 0x6E, 0x64, 0xF7};

class StoreSendTest : public VirtualPortTest {
protected:
    // The store sequence on the test's port through `packet`.
    void Store(int preset, bcl::Controller controller, const loader::SendHooks& hooks = {})
    {
        loader::SendMessages(bcl::StoreSequence(preset, controller), packet, kPort, hooks);
    }

    TMemoryStream packet;
};

TEST_F(StoreSendTest, StoreSequenceOfPreset5OnABcf2000IsTheWorkedExampleByteForByte)
{
    // 40 bytes are more than the longest message, 20, so anything left from before would show
    // behind the last one.
    const Bytes longer(40, 0x11);
    packet.Write(longer.data(), static_cast<int64_t>(longer.size()));
    Store(5, bcl::Controller::BCF2000);

    EXPECT_THAT(Sent(), ElementsAre(kRevF1, kStore05, kEnd));
    EXPECT_EQ(Content(packet), kEnd) << "the last message, nothing of what the packet held before";
    size_t total = 0;
    for (const auto& m : Sent())
        total += m.size();
    // 17 + 20 + 14 bytes.
    EXPECT_EQ(total, 51u);
}

TEST_F(StoreSendTest, TheStoreSequenceMakesNoPause)
{
    loader::SendHooks hooks;
    int pauses = 0;
    // Counting calls shows that no pause is asked for, which measuring time could not show as
    // surely.
    hooks.sleep = [&](std::chrono::milliseconds) { ++pauses; };
    Store(1, bcl::Controller::BCR2000, hooks);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(StoreSendTest, TwoSequencesInARowBothCarryIndexes0To2)
{
    Store(5, bcl::Controller::BCF2000);
    Store(5, bcl::Controller::BCF2000);
    EXPECT_THAT(Sent(), ElementsAre(kRevF1, kStore05, kEnd, kRevF1, kStore05, kEnd));
}

TEST_F(StoreSendTest, AStoreSequenceOutside1To32SendsNothingAndLeavesThePacketAsItWas)
{
    // The two values just outside the range of 1 to 32.
    for (const int preset : {0, 33}) {
        packet.Clear();
        packet.Write(kRevF1.data(), static_cast<int64_t>(kRevF1.size()));
        EXPECT_THROW(Store(preset, bcl::Controller::BCR2000), Exception) << "preset " << preset;
        // The unchanged packet shows that the preset is refused before the first message is put
        // into it.
        EXPECT_EQ(Content(packet), kRevF1);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(StoreSendTest, ASendErrorOnMessage2Of3StopsTheSequenceThere)
{
    loader::SendHooks hooks;
    int calls = 0;
    // Passes each message on to the real port and sets the failure just before the second, so the
    // error takes the usual way up through the port layer.
    hooks.send = [&](int port, TMemoryStream& s) {
        if (++calls == 2)
            backend->FailNext("long", mmsys::Status::Fail("The controller went away"));
        MidiOutput()->SendSysEx(port, &s);
    };
    try {
        Store(5, bcl::Controller::BCF2000, hooks);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_THAT(e.Message(), HasSubstr("The controller went away"));
    }
    EXPECT_THAT(Sent(), ElementsAre(kRevF1, kStore05));  // the second was tried and failed
    // The third message did not even reach the hook.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Content(packet), kStore05) << "the packet holds the message that failed";
}

}  // namespace

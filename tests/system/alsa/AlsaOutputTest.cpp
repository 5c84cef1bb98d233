// The ALSA backend's output side, seen at a VirMIDI port's raw MIDI device: the bytes arrive
// exactly, in order, and never faster than a MIDI cable carries them; a port that goes away
// gives failures with a text.
#include "AlsaTest.h"
#include "TestSupport.h"
#include "backends/alsa/AlsaSequencer.h"

#include <chrono>
#include <thread>

namespace patchloft::test {
namespace {

using namespace std::chrono_literals;
// Sends MIDI through the service's midiOut calls and checks what comes out at the far end, how
// long it took and how failures read. For content and timing, OpenVirMidi attaches a raw reader to
// the virtual device and opens the matching output, and the reader then collects the bytes. For
// ports that vanish, fill up or count their subscribers, a PeerClient is the target instead. FOut
// holds the open handle, which TearDown closes, so a test that closes it itself must set it back
// to null. A MIDI cable carries 31250 bits a second at ten bits a byte, hence 320 microseconds.
constexpr auto kCable = std::chrono::microseconds(320);

class AlsaOutputTest : public AlsaTest {
protected:
    // The reader is there before the output opens, so it misses no byte. A failed ASSERT leaves
    // only this helper, not the test, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void OpenVirMidi(const std::string& name)
    {
        const auto index = OutputIndex(name);
        ASSERT_TRUE(index.has_value()) << name;
        FReader = std::make_unique<RawMidiReader>(RawHwNameOf(name));
        ASSERT_EQ(mmsys::midiOutOpen(&FOut, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    }
    // The handle is closed before the base class swaps the backends, while the service still has
    // the one it was opened on. FOut is null when a test opened nothing or has closed it already.
    void TearDown() override
    {
        if (FOut != nullptr) {
            EXPECT_EQ(mmsys::midiOutClose(FOut), mmsys::MMSYSERR_NOERROR);
        }
        FReader.reset();
        AlsaTest::TearDown();
    }
    // The full qualification is needed because this member hides the free function of the same
    // name.
    mmsys::MMRESULT SendLong(std::vector<uint8_t>& bytes) { return patchloft::test::SendLong(FOut, bytes); }

    mmsys::HMIDIOUT FOut = nullptr;
    std::unique_ptr<RawMidiReader> FReader;
};

TEST_F(AlsaOutputTest, ShortMessagesReachTheDeviceByteForByte)
{
    // Each status differs from the one before, so no running status can shorten the stream.
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 0x3C, 0x64}, {0x81, 0x3C, 0x40}, {0xA2, 0x3C, 0x11}, {0xB3, 0x07, 0x7F}, {0xC4, 0x05},
        {0xD5, 0x33},       {0xE6, 0x00, 0x40}, {0xE7, 0x7F, 0x7F}, {0x9F, 0x40, 0x00}, {0xF2, 0x10, 0x20},
        {0xF3, 0x03},       {0xF1, 0x25},       {0xF6},             {0xF8},             {0xFA},
        {0xFB},             {0xFC},             {0xFE},             {0xFF},             {0xB0, 0x40, 0x00},
    };
    ASSERT_NO_FATAL_FAILURE(OpenVirMidi("VirMIDI 0-0"));
    std::vector<uint8_t> expected;
    for (const auto& m : messages) {
        // The status goes in the lowest byte: 90 3C 64 becomes 0x643C90, and a lone F6 stays 0xF6.
        const mmsys::DWORD packed = m[0] | (m.size() > 1 ? m[1] << 8 : 0) | (m.size() > 2 ? m[2] << 16 : 0);
        ASSERT_EQ(mmsys::midiOutShortMsg(FOut, packed), mmsys::MMSYSERR_NOERROR) << std::hex << packed;
        expected.insert(expected.end(), m.begin(), m.end());
    }
    ASSERT_TRUE(FReader->WaitFor(expected.size(), 5s)) << FReader->Bytes().size() << " bytes arrived";
    EXPECT_EQ(FReader->Bytes(), expected);
}

TEST_F(AlsaOutputTest, AShortMessageNoSequencerEventCarriesFailsWithAText)
{
    ASSERT_NO_FATAL_FAILURE(OpenVirMidi("VirMIDI 0-0"));
    const mmsys::MMRESULT r = mmsys::midiOutShortMsg(FOut, 0xF4);
    EXPECT_NE(r, mmsys::MMSYSERR_NOERROR);
    EXPECT_NE(support::TextOf(r).find("F4"), std::string::npos) << support::TextOf(r);
}

TEST_F(AlsaOutputTest, SysExOfEverySizeArrivesWholeAndNeverFasterThanTheCable)
{
    ASSERT_NO_FATAL_FAILURE(OpenVirMidi("VirMIDI 0-1"));
    // 255, 256 and 257 lie around a power of two, where splitting into chunks could lose or repeat
    // a byte. The largest takes 65536 * 320 microseconds, so its send alone lasts about 21
    // seconds.
    for (const size_t size : {size_t{1}, size_t{2}, size_t{10}, size_t{255}, size_t{256}, size_t{257}, size_t{5000},
                              size_t{65536}}) {
        SCOPED_TRACE(size);
        // The reader serves all sizes, so bytes of the pass before would count towards this one.
        FReader->Clear();
        // One byte is a lone F0: a SysEx begun and never ended.
        auto bytes = size == 1 ? std::vector<uint8_t>{0xF0} : support::SysEx(size);
        const auto sent = bytes;
        const auto begin = Clock::now();
        ASSERT_EQ(SendLong(bytes), mmsys::MMSYSERR_NOERROR);
        const auto end = Clock::now();
        // The send itself has to last as long as the cable would: at least 81.92 ms for 256 bytes.
        EXPECT_GE(end - begin, kCable * static_cast<long>(size));
        ASSERT_TRUE(FReader->WaitFor(size, 10s)) << FReader->Bytes().size() << " bytes arrived";
        EXPECT_EQ(FReader->Bytes(), sent);
        // No byte reached the device (by the kernel's time stamps) before a cable would have
        // carried it.
        for (const auto& c : FReader->Chunks())
            EXPECT_GE(c.time - begin, kCable * static_cast<long>(c.end)) << "bytes up to " << c.end;
    }
}

TEST_F(AlsaOutputTest, AnEmptyBufferSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(OpenVirMidi("VirMIDI 0-2"));
    std::vector<uint8_t> none;
    EXPECT_EQ(SendLong(none), mmsys::MMSYSERR_NOERROR);
    // An absence cannot be waited for, so a real message follows: if its three bytes are all that
    // arrived, the empty buffer put nothing ahead of them.
    auto one = support::SysEx(3);
    ASSERT_EQ(SendLong(one), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(FReader->WaitFor(3, 5s));
    EXPECT_EQ(FReader->Bytes(), support::SysEx(3));
}

TEST_F(AlsaOutputTest, APortThatGoesAwayMakesEverySendFailWithATextAndClosingStillWorks)
{
    PeerClient device("Patchloft test device", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    const auto index = OutputIndex(device.PortName());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(mmsys::midiOutOpen(&FOut, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    ASSERT_EQ(mmsys::midiOutShortMsg(FOut, 0x403C90), mmsys::MMSYSERR_NOERROR);
    auto bytes = support::SysEx(600);
    ASSERT_EQ(SendLong(bytes), mmsys::MMSYSERR_NOERROR);

    device.Close();
    const auto begin = Clock::now();
    const mmsys::MMRESULT shortResult = mmsys::midiOutShortMsg(FOut, 0x403C90);
    // The long send is tried even though the short one has failed, since each must give its own
    // error.
    const mmsys::MMRESULT longResult = SendLong(bytes);
    EXPECT_LT(Clock::now() - begin, 5s) << "a send to a port that has gone must not hang";
    for (const mmsys::MMRESULT r : {shortResult, longResult}) {
        EXPECT_NE(r, mmsys::MMSYSERR_NOERROR);
        const std::string text = support::TextOf(r);
        EXPECT_NE(text.find("\"Patchloft test device\""), std::string::npos) << text;
        EXPECT_NE(text.find("has gone"), std::string::npos) << text;
    }
    EXPECT_EQ(mmsys::midiOutClose(FOut), mmsys::MMSYSERR_NOERROR);
    // Keeps TearDown from closing the handle a second time.
    FOut = nullptr;
}

TEST_F(AlsaOutputTest, AReceiverThatTakesNothingMakesTheSendWaitAndThenFailWithAText)
{
    // The receiver's buffer fills after a few chunks; the sequencer then says "try again",
    // and the send waits for room, which never comes.
    PeerClient device("Patchloft full device", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    device.SetInputPool(40);
    const auto index = OutputIndex(device.PortName());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(mmsys::midiOutOpen(&FOut, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    auto bytes = support::SysEx(5000);
    const auto begin = Clock::now();
    const mmsys::MMRESULT r = SendLong(bytes);
    // The lower bound shows that the send kept waiting for room up to its limit and did not fail
    // at the first refusal. FOut stays open, so TearDown also checks that closing works after such
    // a failure.
    EXPECT_GE(Clock::now() - begin, mmsys::AlsaSequencer::kSendGiveUp);
    EXPECT_NE(r, mmsys::MMSYSERR_NOERROR);
    const std::string text = support::TextOf(r);
    EXPECT_NE(text.find("\"Patchloft full device\""), std::string::npos) << text;
    EXPECT_NE(text.find("takes no data"), std::string::npos) << text;
}

TEST_F(AlsaOutputTest, OpeningAPortThatWentAwaySinceTheListingFailsWithAText)
{
    auto device = std::make_unique<PeerClient>("Patchloft short-lived device",
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    const auto index = OutputIndex(device->PortName());
    ASSERT_TRUE(index.has_value());
    device.reset();
    // Starts as a non-null dummy, so the check for null below proves that the failed open cleared
    // it.
    mmsys::HMIDIOUT h = reinterpret_cast<mmsys::HMIDIOUT>(1);
    const mmsys::MMRESULT r = mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL);
    EXPECT_NE(r, mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(support::TextOf(r).find("has gone"), std::string::npos) << support::TextOf(r);
}

TEST_F(AlsaOutputTest, OurPortIsConnectedToTheTargetWhileOpen)
{
    PeerClient device("Patchloft listening device", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    const auto index = OutputIndex(device.PortName());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(mmsys::midiOutOpen(&FOut, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    // The one subscriber is our own port, and closing the output has to take that subscription
    // away again.
    EXPECT_EQ(device.Subscribers(), 1);
    ASSERT_EQ(mmsys::midiOutClose(FOut), mmsys::MMSYSERR_NOERROR);
    FOut = nullptr;
    EXPECT_EQ(device.Subscribers(), 0);
}

}  // namespace
}  // namespace patchloft::test

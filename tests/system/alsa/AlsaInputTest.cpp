// The ALSA backend's input side: through "Midi Through" our own output reaches our input
// (short messages as MIM_DATA, SysEx joined into the 2048-byte MIM_LONGDATA buffers); fast
// senders, large events and an overrun of the kernel's buffer.
#include "AlsaTest.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace patchloft::test {
namespace {

using namespace std::chrono_literals;
using Kind = support::RecordingSink::Item::Kind;

// Our output and our input, both connected to "Midi Through".
class AlsaLoopbackTest : public AlsaTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AlsaTest::SetUp());
        const auto out = OutputIndex("Midi Through Port-0");
        const auto in = InputIndex("Midi Through Port-0");
        ASSERT_TRUE(out.has_value());
        ASSERT_TRUE(in.has_value());
        ASSERT_EQ(FIn.Open(*in), mmsys::MMSYSERR_NOERROR);
        ASSERT_EQ(mmsys::midiOutOpen(&FOut, *out, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    }
    void TearDown() override
    {
        if (FOut != nullptr) {
            EXPECT_EQ(mmsys::midiOutClose(FOut), mmsys::MMSYSERR_NOERROR);
        }
        EXPECT_EQ(FIn.Close(), mmsys::MMSYSERR_NOERROR);
        AlsaTest::TearDown();
    }
    mmsys::MMRESULT SendLong(std::vector<uint8_t>& bytes) { return patchloft::test::SendLong(FOut, bytes); }

    mmsys::HMIDIOUT FOut = nullptr;
    InputRecorder FIn;
};

TEST_F(AlsaLoopbackTest, ShortMessagesArriveAsMimDataWithStatusAndDataBytesPacked)
{
    struct Case {
        mmsys::DWORD sent;
        mmsys::DWORD received;
    } cases[] = {
        {0x643C90, 0x643C90},  // note on: 90 3C 64
        {0x003C90, 0x003C90},  // note on with velocity 0 stays a note on
        {0x403C81, 0x403C81},  // note off
        {0x113CA2, 0x113CA2},  // key pressure
        {0x7F07B3, 0x7F07B3},  // controller
        {0x0005C4, 0x0005C4},  // program change: no second data byte
        {0x0033D5, 0x0033D5},  // channel pressure
        {0x4000E6, 0x4000E6},  // pitch bend, centre
        {0x7F7FE7, 0x7F7FE7},  // pitch bend, top
        {0x2010F2, 0x2010F2},  // song position
        {0x0003F3, 0x0003F3},  // song select
        {0x0025F1, 0x0025F1},  // time code quarter frame
        {0x0000F6, 0x0000F6},  // tune request
        {0x0000F8, 0x0000F8},  // clock
        {0x0000FA, 0x0000FA},  // start
        {0x0000FC, 0x0000FC},  // stop
        {0x0000FF, 0x0000FF},  // reset
        // Bytes beyond a message's length are not sent.
        {0x7F05C4, 0x0005C4},
        {0x7F7FF8, 0x0000F8},
    };
    for (const auto& c : cases)
        ASSERT_EQ(mmsys::midiOutShortMsg(FOut, c.sent), mmsys::MMSYSERR_NOERROR) << std::hex << c.sent;
    ASSERT_TRUE(FIn.WaitShorts(std::size(cases), 5s)) << FIn.Shorts().size() << " arrived";
    const auto got = FIn.Shorts();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].received) << std::hex << "sent " << cases[i].sent << ", got " << got[i];
}

TEST_F(AlsaLoopbackTest, SysExIsJoinedAcrossSequencerChunksIntoFullBuffers)
{
    for (const size_t size : {size_t{10}, size_t{5000}, size_t{70000}}) {
        SCOPED_TRACE(size);
        const size_t before = FIn.Buffers().size();
        auto bytes = support::SysEx(size, 1);
        ASSERT_EQ(SendLong(bytes), mmsys::MMSYSERR_NOERROR);
        const size_t buffers = (size + InputRecorder::kBufferSize - 1) / InputRecorder::kBufferSize;
        ASSERT_TRUE(FIn.WaitBuffers(before + buffers, 10s)) << FIn.Buffers().size() - before << " buffers came back";
        const auto all = FIn.Buffers();
        std::vector<uint8_t> joined;
        for (size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].message, mmsys::MIM_LONGDATA);
            const size_t full = i + 1 < before + buffers ? InputRecorder::kBufferSize : size - (buffers - 1) * InputRecorder::kBufferSize;
            EXPECT_EQ(all[i].bytes.size(), full) << "buffer " << i - before;
            joined.insert(joined.end(), all[i].bytes.begin(), all[i].bytes.end());
        }
        EXPECT_EQ(all.size(), before + buffers);
        EXPECT_EQ(joined, support::SysEx(size, 1));
    }
}

TEST_F(AlsaLoopbackTest, TwoHundredSysExSentBackToBackAllArrive)
{
    for (unsigned i = 0; i < 200; ++i) {
        auto bytes = support::SysEx(40, static_cast<uint8_t>(i));
        ASSERT_EQ(SendLong(bytes), mmsys::MMSYSERR_NOERROR) << i;
    }
    ASSERT_TRUE(FIn.WaitMessages(200, 10s)) << FIn.Messages().size() << " arrived";
    const auto got = FIn.Messages();
    ASSERT_EQ(got.size(), 200u);
    for (unsigned i = 0; i < 200; ++i)
        EXPECT_EQ(got[i], support::SysEx(40, static_cast<uint8_t>(i))) << i;
}

// A sender of the test's own feeds our input port as fast as the sequencer takes it.
class AlsaFastSenderTest : public AlsaTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AlsaTest::SetUp());
        FPeer = std::make_unique<PeerClient>("Patchloft fast sender", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        const auto in = InputIndex(FPeer->PortName());
        ASSERT_TRUE(in.has_value());
        ASSERT_EQ(FIn.Open(*in), mmsys::MMSYSERR_NOERROR);
        ASSERT_EQ(FPeer->Subscribers(), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(FIn.Close(), mmsys::MMSYSERR_NOERROR);
        FPeer.reset();
        AlsaTest::TearDown();
    }
    std::unique_ptr<PeerClient> FPeer;
    InputRecorder FIn;
};

TEST_F(AlsaFastSenderTest, LongSysExInManyChunksIsNotLost)
{
    // 32 KB in 256-byte events sent at once: far more than the sequencer's default input
    // pool holds, well within the raised one.
    const auto bytes = support::SysEx(32768, 2);
    ASSERT_EQ(FPeer->SendSysEx(bytes, 256), 0);
    ASSERT_TRUE(FIn.WaitMessages(1, 10s)) << FIn.Buffers().size() << " buffers came back";
    ASSERT_EQ(FIn.Messages().size(), 1u);
    EXPECT_EQ(FIn.Messages()[0], bytes);
}

TEST_F(AlsaFastSenderTest, LargeSingleEventsArriveWhole)
{
    // One event each: larger than the default pool (about 5.4 KB) and than the default read
    // buffer (about 14 KB); each needs both raised.
    const size_t sizes[] = {6000, 16000, 40000};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const auto bytes = support::SysEx(sizes[i], static_cast<uint8_t>(i));
        ASSERT_EQ(FPeer->SendSysEx(bytes, bytes.size()), 0);
        ASSERT_TRUE(FIn.WaitMessages(i + 1, 10s));
        EXPECT_EQ(FIn.Messages()[i], bytes);
    }
}

TEST_F(AlsaFastSenderTest, AnOverrunInASysExHandsItsBufferBackBrokenAndTheNextSysExArrives)
{
    // A SysEx begins and fills one buffer (which comes back) and part of the next ...
    auto begun = support::SysEx(2101, 6);
    begun.pop_back();
    ASSERT_EQ(FPeer->SendSysEx(begun, begun.size()), 0);
    ASSERT_TRUE(FIn.WaitBuffers(1, 5s));
    // ... then the kernel cannot take an event for us (larger than our whole pool) and marks
    // our input as overrun; the next event that comes makes the read report it.
    EXPECT_LT(FPeer->SendSysEx(support::SysEx(60000, 7), 60000), 0);
    ASSERT_EQ(FPeer->SendShort({0xF8}), 0);
    ASSERT_TRUE(FIn.WaitBuffers(2, 5s));
    const auto next = support::SysEx(10, 8);
    ASSERT_EQ(FPeer->SendSysEx(next, next.size()), 0);
    ASSERT_TRUE(FIn.WaitBuffers(3, 5s));

    const auto buffers = FIn.Buffers();
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[0].message, mmsys::MIM_LONGDATA);
    EXPECT_EQ(buffers[0].bytes, std::vector<uint8_t>(begun.begin(), begun.begin() + 2048));
    EXPECT_EQ(buffers[1].message, mmsys::MIM_LONGERROR);
    EXPECT_EQ(buffers[1].bytes, std::vector<uint8_t>(begun.begin() + 2048, begun.end()));
    EXPECT_EQ(buffers[2].message, mmsys::MIM_LONGDATA);
    EXPECT_EQ(buffers[2].bytes, next);
}

TEST_F(AlsaFastSenderTest, AnEventThatCarriesSeveralMessagesArrivesAsEachOfThem)
{
    // Other programs may send what MIDI carries in several messages as one sequencer event.
    struct Case {
        const char* name;
        snd_seq_event_type_t type;
        unsigned param;
        int value;
        std::vector<mmsys::DWORD> received;
    } cases[] = {
        {"14-bit controller", SND_SEQ_EVENT_CONTROL14, 0x07, 0x1234, {0x2407B3, 0x3427B3}},
        {"14-bit event of a 7-bit controller", SND_SEQ_EVENT_CONTROL14, 0x40, 0x7F, {0x7F40B3}},
        {"registered parameter", SND_SEQ_EVENT_REGPARAM, 0x0102, 0x0304, {0x0265B3, 0x0264B3, 0x0606B3, 0x0426B3}},
        {"non-registered parameter", SND_SEQ_EVENT_NONREGPARAM, 0x0081, 0x0005, {0x0163B3, 0x0162B3, 0x0006B3, 0x0526B3}},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_fixed(&ev);
        ev.type = c.type;
        ev.data.control.channel = 3;
        ev.data.control.param = c.param;
        ev.data.control.value = c.value;
        ASSERT_EQ(FPeer->SendEvent(ev), 0) << c.name;
        expected += c.received.size();
    }
    ASSERT_TRUE(FIn.WaitShorts(expected, 5s)) << FIn.Shorts().size() << " arrived";
    const auto got = FIn.Shorts();
    size_t at = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const mmsys::DWORD want : c.received) {
            ASSERT_LT(at, got.size());
            EXPECT_EQ(got[at], want) << std::hex << "got " << got[at] << ", want " << want;
            ++at;
        }
    }
}

// The kernel's own client of a VirMIDI port turns what is written to the port's raw device
// into events as fast as it can; our input is connected to that client's port.
class AlsaRawWriterTest : public AlsaTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(FIn.Close(), mmsys::MMSYSERR_NOERROR);
        AlsaTest::TearDown();
    }
    // Opens our input on the VirMIDI port and writes `bytes` to its raw device.
    void OpenAndWrite(const std::string& virmidi, const std::vector<uint8_t>& bytes)
    {
        const auto in = InputIndex(virmidi);
        ASSERT_TRUE(in.has_value()) << virmidi;
        ASSERT_EQ(FIn.Open(*in), mmsys::MMSYSERR_NOERROR);
        const int fd = open(RawDeviceOf(virmidi).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << RawDeviceOf(virmidi);
        size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        close(fd);
        ASSERT_EQ(written, bytes.size());
    }
    InputRecorder FIn;
};

TEST_F(AlsaRawWriterTest, RealTimeMessagesInsideASysExArriveOnTheirOwnAndTheSysExStaysWhole)
{
    // MIDI lets clock and other real-time bytes come between a SysEx's bytes; the kernel's
    // raw MIDI client makes them events of their own between the SysEx chunks.
    ASSERT_NO_FATAL_FAILURE(OpenAndWrite("VirMIDI 0-2", {0xF0, 0x7D, 0x01, 0xF8, 0x02, 0x03, 0xFE, 0x04, 0xF7}));
    ASSERT_TRUE(FIn.WaitMessages(1, 5s));
    ASSERT_TRUE(FIn.WaitShorts(2, 5s));
    EXPECT_EQ(FIn.Messages()[0], (std::vector<uint8_t>{0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0xF7}));
    EXPECT_EQ(FIn.Shorts(), (std::vector<mmsys::DWORD>{0xF8, 0xFE}));
}

TEST_F(AlsaRawWriterTest, ARawMidiWriterThroughVirMidiIsNotLost)
{
    std::vector<uint8_t> stream = {0x90, 0x3C, 0x64};
    const auto sysex = support::SysEx(20000, 3);
    stream.insert(stream.end(), sysex.begin(), sysex.end());
    stream.insert(stream.end(), {0x80, 0x3C, 0x00});
    ASSERT_NO_FATAL_FAILURE(OpenAndWrite("VirMIDI 0-3", stream));
    ASSERT_TRUE(FIn.WaitMessages(1, 10s));
    ASSERT_TRUE(FIn.WaitShorts(2, 5s));
    EXPECT_EQ(FIn.Messages()[0], sysex);
    EXPECT_EQ(FIn.Shorts(), (std::vector<mmsys::DWORD>{0x643C90, 0x003C80}));
}

TEST_F(AlsaTest, AnOverrunOfTheKernelBufferIsReportedAndInputGoesOn)
{
    PeerClient peer("Patchloft flooding sender", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    support::RecordingSink sink;
    std::unique_ptr<mmsys::InputConnection> in;
    ASSERT_TRUE(FBackend->OpenInput(Port(peer.PortName(), false), sink, in).ok());
    ASSERT_TRUE(in->Start().ok());
    using Items = std::vector<support::RecordingSink::Item>;

    // A SysEx begins ...
    auto partial = support::SysEx(101, 4);
    partial.pop_back();
    ASSERT_EQ(peer.SendSysEx(partial, partial.size()), 0);
    ASSERT_TRUE(sink.WaitUntil(5s, [](const Items& items) { return !items.empty(); }));
    // ... and one event larger than our whole kernel pool cannot be taken: the sender hears
    // so, and the kernel marks our input as overrun, which the next read reports.
    EXPECT_LT(peer.SendSysEx(support::SysEx(60000, 5), 60000), 0);
    ASSERT_EQ(peer.SendShort({0x90, 0x3C, 0x01}), 0);
    ASSERT_TRUE(sink.WaitUntil(5s, [](const Items& items) {
        return std::any_of(items.begin(), items.end(), [](const auto& i) { return i.kind == Kind::Error; });
    }));
    // Input goes on after it.
    ASSERT_EQ(peer.SendShort({0x90, 0x3C, 0x02}), 0);
    ASSERT_TRUE(sink.WaitUntil(5s, [](const Items& items) {
        return !items.empty() && items.back().kind == Kind::Short && items.back().bytes[2] == 0x02;
    }));

    const auto items = sink.Items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].kind, Kind::SysEx);
    EXPECT_EQ(items[0].bytes, partial);
    EXPECT_EQ(items[1].kind, Kind::Error);
    EXPECT_NE(items[1].text.find("overrun"), std::string::npos) << items[1].text;
    EXPECT_TRUE(in->Close().ok());
}

TEST_F(AlsaTest, AStoppedInputDeliversNothingUntilStartedAgain)
{
    PeerClient peer("Patchloft paused sender", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    support::RecordingSink sink;
    std::unique_ptr<mmsys::InputConnection> in;
    ASSERT_TRUE(FBackend->OpenInput(Port(peer.PortName(), false), sink, in).ok());
    using Items = std::vector<support::RecordingSink::Item>;

    ASSERT_TRUE(in->Start().ok());
    ASSERT_EQ(peer.SendShort({0x90, 0x3C, 0x01}), 0);
    ASSERT_TRUE(sink.WaitUntil(5s, [](const Items& items) { return items.size() >= 1; }));
    ASSERT_TRUE(in->Stop().ok());
    // What is read while stopped goes nowhere.
    ASSERT_EQ(peer.SendShort({0x90, 0x3C, 0x02}), 0);
    ASSERT_EQ(peer.SendSysEx(support::SysEx(300), 256), 0);
    EXPECT_FALSE(sink.WaitUntil(300ms, [](const Items& items) { return items.size() > 1; }));
    ASSERT_TRUE(in->Start().ok());
    ASSERT_EQ(peer.SendShort({0x90, 0x3C, 0x03}), 0);
    ASSERT_TRUE(sink.WaitUntil(5s, [](const Items& items) {
        return !items.empty() && items.back().bytes == std::vector<uint8_t>{0x90, 0x3C, 0x03};
    }));
    EXPECT_EQ(sink.Items()[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x01}));
    EXPECT_TRUE(in->Close().ok());
}

// Nothing more can come once the connection from the source is gone: the sink is told so,
// once, with the source's address.
TEST_F(AlsaTest, AnInputWhoseSourceGoesAwayOrIsDisconnectedIsToldSoOnce)
{
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<PeerClient>&)> end;
    };
    const std::vector<Case> cases = {
        {"the source client ends (a device unplugged)", [](auto& peer) { peer.reset(); }},
        {"the connection is removed", [](auto& peer) { peer->DisconnectReaders(); }},
    };
    using Items = std::vector<support::RecordingSink::Item>;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = std::make_unique<PeerClient>("Patchloft vanishing source", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        const std::string address = peer->Address();
        support::RecordingSink sink;
        std::unique_ptr<mmsys::InputConnection> in;
        ASSERT_TRUE(FBackend->OpenInput(Port(peer->PortName(), false), sink, in).ok());
        ASSERT_TRUE(in->Start().ok());
        ASSERT_EQ(peer->SendShort({0x90, 0x3C, 0x05}), 0);
        ASSERT_TRUE(sink.WaitUntil(5s, [](const Items& items) { return !items.empty(); }));
        c.end(peer);
        ASSERT_TRUE(sink.WaitUntil(5s, [](const Items& items) { return items.size() >= 2; })) << "nothing was told";
        EXPECT_FALSE(sink.WaitUntil(300ms, [](const Items& items) { return items.size() > 2; })) << "told once";
        const auto items = sink.Items();
        EXPECT_EQ(items[0].kind, Kind::Short);
        EXPECT_EQ(items[1].kind, Kind::Error);
        EXPECT_EQ(items[1].text, "ALSA sequencer: the connection from " + address +
                                     " has gone (its port went away or was disconnected)");
        EXPECT_TRUE(in->Close().ok()) << "and the port still closes cleanly";
    }
}

}  // namespace
}  // namespace patchloft::test

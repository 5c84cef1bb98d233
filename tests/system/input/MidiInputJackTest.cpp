// TMidiInput and TMidiOutput over a real JACK server of the test's own: what our output port
// sends reaches our input port through the server, short messages and SysEx, as the events
// of the input list give them.
#include "ConnectionProbe.h"
#include "JackServiceFixture.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "PortLists.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The sanitizers' suppressions for libjack come with the fixtures (SanitizerSuppressions.cpp).

using namespace patchloft::test;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Names are compared whole, and the first match wins. The index is the one that Open, Send, Close
// and GetHandle take; an empty result means that the port is not in the list.
std::optional<int> IndexOf(const TMidiDevices& list, const std::string& name)
{
    for (int i = 0; i < list.FDevices->Count(); ++i) {
        if (list.FDevices->Strings(i) == name)
            return i;
    }
    return std::nullopt;
}

// What the input list's two events received, filled on the input thread.
struct Received {
    struct Short {
        int port;
        uint8_t status, data1, data2;
    };
    // One call of OnSysExData, not one message: a SysEx longer than 2048 bytes makes several of
    // these. Position and thread are recorded as they were during the call, so that a test can
    // check them later.
    struct Piece {
        int port;
        Bytes bytes;
        int64_t position;
        std::thread::id thread;
    };
    // Guards both vectors, which the input thread fills while the test thread reads them. A test
    // takes it as well before it looks at them, after a Wait function has returned and released
    // it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Short> shorts;
    std::vector<Piece> pieces;

    // The handlers keep a pointer to this record, so it has to outlive the time in which the port
    // can deliver.
    void Attach(TMidiInput* in)
    {
        in->OnMidiInData = [this](const int port, const uint8_t s, const uint8_t d1, const uint8_t d2) {
            std::lock_guard lock(mutex);
            shorts.push_back({port, s, d1, d2});
            changed.notify_all();
        };
        in->OnSysExData = [this](const int port, TMemoryStream* stream) {
            std::lock_guard lock(mutex);
            const uint8_t* m = stream->Memory();
            // The bytes are copied within the event, so the record does not depend on the stream
            // afterwards.
            pieces.push_back({port, Bytes(m, m + stream->Size()), stream->Position(), std::this_thread::get_id()});
            changed.notify_all();
        };
    }
    // Messages that came before the call count too, since the size is tested first. More than `n`
    // also gives true, so tests that rule out doubles check the exact size afterwards. False means
    // that the time ran out.
    bool WaitShorts(size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return shorts.size() >= n; });
    }
    // Nothing clears `pieces`, so `n` counts from the start of the test, also across closing and
    // opening the port.
    bool WaitPieces(size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pieces.size() >= n; });
    }

    // Sends a note off with the probe's number with `send` until one arrives (see WaitCarries),
    // then forgets the short messages.
    bool WaitCarries(const std::function<void(uint8_t status, uint8_t data1)>& send)
    {
        // 0x8F is a note off on channel 16. The last short message must carry the number just
        // sent, so an earlier probe that arrives late is not taken for the current one.
        const bool carried = support::WaitCarries([&](uint8_t n) { send(0x8F, n); },
                                               [this](uint8_t n, std::chrono::milliseconds within) {
                                                   std::unique_lock lock(mutex);
                                                   return changed.wait_for(lock, within, [&] {
                                                       return !shorts.empty() && shorts.back().status == 0x8F &&
                                                              shorts.back().data1 == n;
                                                   });
                                               });
        // The probes are dropped so that a test finds its own first message at index 0. The lock
        // can be taken again here because the one in the waiting lambda ended with that lambda.
        std::lock_guard lock(mutex);
        shorts.clear();
        return carried;
    }
};

// A server of the test's own, the service on its JACK backend alone, our output port opened
// towards a receiving client, our input port opened on a sending client, and our output port
// connected to our input port through the server.
class MidiInputJack : public JackService {
protected:
    void SetUp() override
    {
        JackService::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        support::FreePortLists();

        FSink = std::make_unique<JackTestReceiver>(UniqueClientName("sink"));
        FSource = std::make_unique<JackTestSender>(UniqueClientName("source"));

        // Our client learns of the new ports a moment after they are registered (PipeWire).
        ASSERT_TRUE(ListedOutput(FSink->PortName()).has_value())
            << FSink->PortName() << " is not listed";
        ASSERT_TRUE(ListedInput(FSource->PortName()).has_value())
            << FSource->PortName() << " is not listed";
        FOut = MidiOutput();
        const auto out = IndexOf(*FOut, FSink->PortName());
        ASSERT_TRUE(out.has_value()) << FSink->PortName() << " is not among the output ports";
        FOutIndex = *out;
        FOut->Open(FOutIndex);

        FIn = MidiInput();
        const auto in = IndexOf(*FIn, FSource->PortName());
        ASSERT_TRUE(in.has_value()) << FSource->PortName() << " is not among the input ports";
        FInIndex = *in;
        // The handlers are in place before the port opens, so the first message already finds
        // them.
        FReceived.Attach(FIn);
        FIn->Open(FInIndex);

        // The names of our own ports are read from the far ends: the sink is connected to our
        // output and the source to our input. Exactly one connection each makes sure that element
        // 0 is ours.
        const auto ourOut = JackConnections(FSink->PortName());
        const auto ourIn = JackConnections(FSource->PortName());
        ASSERT_EQ(ourOut.size(), 1u);
        ASSERT_EQ(ourIn.size(), 1u);
        ConnectJackPorts(ourOut[0], ourIn[0]);
        // Probes are sent until one comes through, so a test does not lose its first message to a
        // connection that is not carrying yet.
        ASSERT_TRUE(FReceived.WaitCarries([this](uint8_t status, uint8_t data1) { FOut->Send(FOutIndex, status, data1, 0); }))
            << "nothing sent from our output port reached our input port";
    }

    // Also runs when SetUp stopped at a failed assertion, hence the checks for null pointers, for
    // an index still at -1 and for a port that is not open.
    void TearDown() override
    {
        if (FIn != nullptr && FInIndex >= 0 && FIn->GetHandle(FInIndex) != nullptr) {
            EXPECT_NO_THROW(FIn->Close(FInIndex));
        }
        if (FOut != nullptr && FOutIndex >= 0 && FOut->GetHandle(FOutIndex) != nullptr) {
            EXPECT_NO_THROW(FOut->Close(FOutIndex));
        }
        if (FIn != nullptr) {
            EXPECT_EQ(FIn->CallbackErrorCount(), 0u) << FIn->LastCallbackError();
        }
        // FIn and FOut are not owned by the fixture, and their last use comes before the lists are
        // freed. The two JACK clients go before the base class ends its part.
        support::FreePortLists();
        FSource.reset();
        FSink.reset();
        JackService::TearDown();
    }

    void SendSysEx(const Bytes& bytes)
    {
        TMemoryStream s;
        s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        FOut->SendSysEx(FOutIndex, &s);
    }

    std::unique_ptr<JackTestReceiver> FSink;
    std::unique_ptr<JackTestSender> FSource;
    TMidiOutput* FOut = nullptr;
    TMidiInput* FIn = nullptr;
    int FOutIndex = -1;
    int FInIndex = -1;
    Received FReceived;
};

TEST_F(MidiInputJack, ShortMessagesArriveWithTheirBytes)
{
    // The program change 0xC5 has two bytes. Send takes three values, so 0 fills the third place
    // and is expected back as data2.
    const std::vector<Bytes> sent = {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0xB2, 0x07, 0x7F}, {0xC5, 0x10},
                                     {0xE0, 0x01, 0x40}};
    for (const auto& m : sent)
        FOut->Send(FOutIndex, m[0], m[1], m.size() > 2 ? m[2] : 0);
    ASSERT_TRUE(FReceived.WaitShorts(sent.size(), 20s));
    std::lock_guard lock(FReceived.mutex);
    ASSERT_EQ(FReceived.shorts.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& r = FReceived.shorts[i];
        EXPECT_EQ(r.port, FInIndex);
        EXPECT_EQ(r.status, sent[i][0]) << "message " << i;
        EXPECT_EQ(r.data1, sent[i][1]) << "message " << i;
        EXPECT_EQ(r.data2, sent[i].size() > 2 ? sent[i][2] : 0) << "message " << i;
    }
}

TEST_F(MidiInputJack, ALongSysExArrivesInBuffersOf2048WithEveryByteRight)
{
    const Bytes message = support::SysEx(5000, 3);
    SendSysEx(message);
    ASSERT_TRUE(FReceived.WaitPieces(3, 20s));
    std::lock_guard lock(FReceived.mutex);
    const auto& p = FReceived.pieces;
    ASSERT_EQ(p.size(), 3u);
    // 5000 bytes are two full buffers of 2048 and a rest of 904.
    const size_t sizes[] = {2048, 2048, 904};
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].bytes.size(), sizes[i]) << "piece " << i;
        EXPECT_EQ(p[i].position, 0);
        EXPECT_EQ(p[i].port, FInIndex);
        EXPECT_NE(p[i].thread, std::this_thread::get_id());
        joined.insert(joined.end(), p[i].bytes.begin(), p[i].bytes.end());
    }
    // The end byte F7 belongs to the last piece alone; a full buffer passed on in the middle must
    // not get one added.
    EXPECT_NE(p[0].bytes.back(), 0xF7);
    EXPECT_NE(p[1].bytes.back(), 0xF7);
    EXPECT_TRUE(joined == message) << "the bytes arrived changed";
}

TEST_F(MidiInputJack, ManySysExBackToBackAllArrive)
{
    std::vector<Bytes> sent;
    for (int i = 0; i < 200; ++i) {
        Bytes m = support::SysEx(40, static_cast<uint8_t>(i));
        // The number of the message is split into two 7-bit values, as data bytes within a SysEx
        // stay below 0x80: message 130 carries 2 and 1. This makes each of the 200 distinct, so a
        // swap or a loss shows.
        m[1] = static_cast<uint8_t>(i & 0x7F);
        m[2] = static_cast<uint8_t>(i >> 7);
        sent.push_back(m);
        SendSysEx(m);
    }
    ASSERT_TRUE(FReceived.WaitPieces(sent.size(), 30s));
    std::lock_guard lock(FReceived.mutex);
    ASSERT_EQ(FReceived.pieces.size(), sent.size()) << "none lost, none doubled";
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(FReceived.pieces[i].bytes, sent[i]) << "message " << i;
}

TEST_F(MidiInputJack, SysExSentAsHexTextArrivesAsItsBytes)
{
    // Hex digits are accepted in upper and lower case. The note on goes out between the two, but
    // short messages and SysEx are recorded apart, so their order relative to each other is not
    // checked.
    FOut->SendSysEx(FOutIndex, std::string("F0 7E 7F 06 01 F7"));
    FOut->Send(FOutIndex, 0x90, 0x40, 0x7F);
    FOut->SendSysEx(FOutIndex, std::string("f0 00 20 32 7f f7"));
    ASSERT_TRUE(FReceived.WaitPieces(2, 20s));
    ASSERT_TRUE(FReceived.WaitShorts(1, 20s));
    std::lock_guard lock(FReceived.mutex);
    EXPECT_EQ(FReceived.pieces[0].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(FReceived.pieces[1].bytes, (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0xF7}));
    EXPECT_EQ(FReceived.shorts[0].status, 0x90);
}

// A client of its own sends to our input port; the port is closed and opened again in between,
// and receives again through the same record.
TEST_F(MidiInputJack, AfterCloseAndOpenThePortReceivesAgain)
{
    ASSERT_TRUE(FReceived.WaitCarries([this](uint8_t status, uint8_t data1) { FSource->Send({status, data1, 0}); }));
    FSource->Send(support::SysEx(100, 1));
    ASSERT_TRUE(FSource->WaitSent(20s));
    // The first SysEx must have arrived before the port closes, or it could be lost with it.
    ASSERT_TRUE(FReceived.WaitPieces(1, 20s));
    FIn->Close(FInIndex);
    FIn->Open(FInIndex);
    // The handlers are not attached again. The probe comes before the long SysEx so that the start
    // of that message is not lost while the port is being connected.
    ASSERT_TRUE(FReceived.WaitCarries([this](uint8_t status, uint8_t data1) { FSource->Send({status, data1, 0}); }))
        << "the port opened again receives nothing";
    FSource->Send(support::SysEx(3000, 2));  // the sender cuts it into pieces over several cycles
    // The piece from before the close is still recorded, and 3000 bytes add two more, 2048 and
    // 952, which makes three.
    ASSERT_TRUE(FReceived.WaitPieces(3, 20s));
    std::lock_guard lock(FReceived.mutex);
    EXPECT_EQ(FReceived.pieces[0].bytes, support::SysEx(100, 1));
    Bytes joined = FReceived.pieces[1].bytes;
    joined.insert(joined.end(), FReceived.pieces[2].bytes.begin(), FReceived.pieces[2].bytes.end());
    EXPECT_EQ(FReceived.pieces[1].bytes.size(), 2048u);
    EXPECT_EQ(joined, support::SysEx(3000, 2));
}

}  // namespace

// The JACK backend's output side through the MIDI service, against a real server and a
// receiving client of the test's own.
#include "JackClient.h"
#include "JackServiceFixture.h"
#include "TestSupport.h"

#include <jack/jack.h>

#include <chrono>
#include <thread>

using namespace patchloft::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class JackOutput : public JackService {
protected:
    // Opens an output to the receiver's port, found by name in the listing.
    mmsys::HMIDIOUT OpenTo(const JackTestReceiver& rx)
    {
        const auto index = ListedOutput(rx.PortName());
        EXPECT_TRUE(index.has_value()) << rx.PortName() << " is not listed";
        mmsys::HMIDIOUT h = nullptr;
        if (index) {
            const mmsys::MMRESULT r = mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL);
            EXPECT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
        }
        return h;
    }
};

TEST_F(JackOutput, ListsOtherClientsMidiInputsByTheirJackNames)
{
    JackTestReceiver a(UniqueClientName("rx-a"));
    JackTestReceiver b(UniqueClientName("rx-b"));
    JackTestSender tx(UniqueClientName("tx"));  // an output port: not a place to send to
    ASSERT_TRUE(ListedOutput(a.PortName()) && ListedOutput(b.PortName()) && ListedInput(tx.PortName()));
    const auto names = OutputNames();
    EXPECT_NE(std::find(names.begin(), names.end(), a.PortName()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), b.PortName()), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), tx.PortName()), names.end());
    EXPECT_TRUE(ListedInput(tx.PortName()).has_value());

    // Our own ports are never listed, not even the input port an open input registers.
    mmsys::HMIDIIN in = nullptr;
    ASSERT_EQ(mmsys::midiInOpen(&in, *InputIndex(tx.PortName()), 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    for (const auto& n : OutputNames())
        EXPECT_NE(n.rfind("Patchloft", 0), 0u) << n;
    EXPECT_EQ(mmsys::midiInClose(in), mmsys::MMSYSERR_NOERROR);
}

// Listing the ports needs no process cycles: the client runs none until a port of ours is
// opened (activating and leaving each cost the server a change of its graph).
TEST_F(JackOutput, TheClientRunsNoCyclesUntilAPortIsOpened)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    auto client = mmsys::JackClient::Open();
    ASSERT_NE(client, nullptr);
    std::this_thread::sleep_for(100ms);  // some 19 periods of 256 frames, 4 of 1,024
    EXPECT_EQ(client->Cycles(), 0u);
    EXPECT_TRUE(client->Activate());
    EXPECT_TRUE(client->Activate()) << "a second activation is the first one's";
    EXPECT_TRUE(client->WaitCycle(2s));
    // Through the service: the listing leaves the backend's client inactive, and an open
    // activates it.
    EXPECT_TRUE(ListedOutput(rx.PortName()).has_value());
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
    EXPECT_TRUE(rx.WaitFor(1, 5s));
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(JackOutput, OpenConnectsOurPortAndCloseRemovesIt)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    const auto connected = JackConnections(rx.PortName());
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].rfind("Patchloft", 0), 0u) << connected[0];
    auto bytes = support::SysEx(20);
    ASSERT_EQ(SendLong(h, bytes), mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
    EXPECT_TRUE(JackConnections(rx.PortName()).empty());
    // The last message arrives once: nothing reads the closed port's buffer again.
    EXPECT_FALSE(rx.WaitFor(2, 200ms));
    EXPECT_EQ(rx.Messages().size(), 1u);
}

// A client of the test's own that holds every cycle for `hold`: with a synchronous server
// (as jackd -S runs here), every cycle then lasts at least that long, as on a machine that
// is too busy for the server's thread.
class SlowCycles {
public:
    explicit SlowCycles(std::chrono::milliseconds hold) : FHold(hold)
    {
        jack_status_t status{};
        FClient = jack_client_open(UniqueClientName("slow").c_str(), JackNoStartServer, &status);
        if (FClient == nullptr)
            return;
        jack_set_process_callback(FClient, &SlowCycles::Process, this);
        if (jack_activate(FClient) != 0) {
            jack_client_close(FClient);
            FClient = nullptr;
        }
    }
    ~SlowCycles()
    {
        if (FClient != nullptr)
            jack_client_close(FClient);
    }
    SlowCycles(const SlowCycles&) = delete;
    SlowCycles& operator=(const SlowCycles&) = delete;
    bool Running() const { return FClient != nullptr; }

private:
    static int Process(jack_nframes_t, void* arg)
    {
        std::this_thread::sleep_for(static_cast<SlowCycles*>(arg)->FHold);
        return 0;
    }
    std::chrono::milliseconds FHold;
    jack_client_t* FClient = nullptr;
};

// jackd tells a connection when it has made it in its next graph; a client sees it only from
// the cycle that takes that graph over. An open must wait for that cycle, however late it
// comes within the open's bound, and then send as ever. (On a server of its own, as every
// "AServer" test: it slows every client's cycles.)
TEST_F(JackOutput, AServerWhoseCyclesComeLateStillGivesAnOpenItsConnection)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    SlowCycles slow(150ms);
    ASSERT_TRUE(slow.Running());
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    auto bytes = support::SysEx(20);
    ASSERT_EQ(SendLong(h, bytes), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(rx.WaitFor(1, 5s));
    EXPECT_EQ(rx.Messages()[0].bytes, bytes);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(JackOutput, ShortMessagesArriveWithTheirBytesInOrder)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    const std::vector<std::pair<mmsys::DWORD, std::vector<uint8_t>>> cases = {
        {0x007F3C90, {0x90, 0x3C, 0x7F}},  // note on: three bytes
        {0x000005C1, {0xC1, 0x05}},        // program change: two
        {0x00000AD2, {0xD2, 0x0A}},        // channel pressure: two
        {0x004000E3, {0xE3, 0x00, 0x40}},  // pitch bend: three
        {0x000000F8, {0xF8}},              // clock: one
        {0x00000040, {}},                  // no status byte: refused, nothing sent
        {0x00007FB0, {0xB0, 0x7F, 0x00}},
    };
    size_t expected = 0;
    for (const auto& [msg, bytes] : cases) {
        const mmsys::MMRESULT r = mmsys::midiOutShortMsg(h, msg);
        if (bytes.empty()) {
            EXPECT_NE(r, mmsys::MMSYSERR_NOERROR);
            continue;
        }
        EXPECT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
        ++expected;
    }
    ASSERT_TRUE(rx.WaitFor(expected, 5s));
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), expected);
    size_t i = 0;
    for (const auto& [msg, bytes] : cases) {
        if (bytes.empty())
            continue;
        EXPECT_EQ(got[i].bytes, bytes) << "message " << std::hex << msg;
        if (i > 0) {
            EXPECT_GE(got[i].startUs, got[i - 1].startUs);
        }
        ++i;
    }
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

// One size of SysEx per case, so that the long ones (paced at the cable rate) run side by side.
class JackSysExSizes : public JackOutput, public testing::WithParamInterface<size_t> {};

TEST_P(JackSysExSizes, ArrivesWholeAndNoFasterThanTheCable)
{
    const size_t n = GetParam();
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);

    // A short message before and after: the SysEx keeps its place among them.
    ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
    auto bytes = support::SysEx(n, static_cast<uint8_t>(n));
    const auto sent = bytes;
    const auto begin = Clock::now();
    const mmsys::MMRESULT r = SendLong(h, bytes);
    const auto took = Clock::now() - begin;
    ASSERT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
    EXPECT_GE(took, n * 320us) << "faster than a MIDI cable";
    ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00003C80), mmsys::MMSYSERR_NOERROR);

    // The call returned once the bytes had left: they are all at the receiver shortly.
    ASSERT_TRUE(rx.WaitFor(3, 5s));
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_TRUE(got[1].complete);
    EXPECT_EQ(got[1].bytes.size(), sent.size());
    EXPECT_TRUE(got[1].bytes == sent) << "the SysEx arrived changed";
    EXPECT_EQ(got[2].bytes, (std::vector<uint8_t>{0x80, 0x3C, 0x00}));
    EXPECT_EQ(rx.Lost(), 0u);
    // At the receiver too, the message after the SysEx starts no earlier than the cable allows
    // (one period of slack for where the events fall within their cycles).
    const int64_t floorUs = static_cast<int64_t>(n) * 320 - FServer.SlackUs();
    EXPECT_GE(got[2].startUs - got[1].startUs, floorUs);
    if (got[1].pieces > 1) {
        // Pieces are due at the cable rate: the last starts no earlier than the bytes before it.
        const size_t lastPiece = rx.Events()[got[1].pieces].bytes.size();
        EXPECT_GE(got[1].endUs - got[1].startUs, static_cast<int64_t>(n - lastPiece) * 320 - FServer.SlackUs());
    }
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Sizes, JackSysExSizes,
                         // Around both servers' largest event (jackd2 reports 32,720 bytes,
                         // PipeWire 32,736), and well beyond.
                         testing::Values(size_t{2}, size_t{10}, size_t{5000}, size_t{16384}, size_t{20000},
                                         size_t{32719}, size_t{32720}, size_t{32735}, size_t{32736},
                                         size_t{70000}, size_t{100000}),
                         [](const testing::TestParamInfo<size_t>& p) { return std::to_string(p.param) + "Bytes"; });

// Short messages in the same cycle as a SysEx near the largest event: each write counts
// against what one cycle carries, so none vanishes (PipeWire lost both once the sum
// passed what it carries, while each write succeeded).
class JackNearMaximum : public JackOutput, public testing::WithParamInterface<size_t> {};

TEST_P(JackNearMaximum, ShareCyclesWithShortMessagesAndAllArrive)
{
    const size_t n = GetParam();
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> note{0x90, 0x3C, 0x40};
    // Eight short messages cost PipeWire about as much as one event of 100 bytes.
    constexpr size_t kBefore = 8;
    for (size_t i = 0; i < kBefore; ++i)
        ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
    auto bytes = support::SysEx(n, 7);
    const auto sent = bytes;
    const mmsys::MMRESULT r = SendLong(h, bytes);
    ASSERT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
    ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(rx.WaitFor(kBefore + 2, 5s)) << rx.Messages().size() << " messages";
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), kBefore + 2);
    for (size_t i = 0; i < got.size(); ++i) {
        if (i != kBefore) {
            EXPECT_EQ(got[i].bytes, note) << "message " << i;
        }
    }
    EXPECT_TRUE(got[kBefore].complete);
    EXPECT_TRUE(got[kBefore].bytes == sent) << "the SysEx arrived changed";
    EXPECT_EQ(rx.Lost(), 0u);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Sizes, JackNearMaximum,
                         testing::Values(size_t{31728}, size_t{32617}, size_t{32628}, size_t{32640}),
                         [](const testing::TestParamInfo<size_t>& p) { return std::to_string(p.param) + "Bytes"; });

TEST_F(JackOutput, ALongMessageOfOneByteAndAnEmptyOneAreAccepted)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> empty;
    EXPECT_EQ(SendLong(h, empty), mmsys::MMSYSERR_NOERROR);
    std::vector<uint8_t> one{0xFE};
    EXPECT_EQ(SendLong(h, one), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(rx.WaitFor(1, 5s));
    EXPECT_EQ(rx.Messages()[0].bytes, one);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(JackOutput, MessagesSentBackToBackAllArriveInOrder)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 200; ++i) {
        auto m = support::SysEx(40, static_cast<uint8_t>(i));
        m[1] = static_cast<uint8_t>(i & 0x7F);  // numbered
        sent.push_back(m);
        ASSERT_EQ(SendLong(h, m), mmsys::MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(rx.WaitFor(sent.size(), 5s));
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].bytes, sent[i]) << "message " << i;
        if (i > 0) {  // each 40-byte message takes 12.8 ms on a cable
            EXPECT_GE(got[i].startUs - got[i - 1].startUs, 12800 - FServer.SlackUs()) << "message " << i;
        }
    }
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(JackOutput, OpeningAPortWhoseClientHasGoneFailsWithAText)
{
    auto rx = std::make_unique<JackTestReceiver>(UniqueClientName("rx"));
    const std::string port = rx->PortName();
    const auto index = ListedOutput(port);
    ASSERT_TRUE(index.has_value());
    rx.reset();
    mmsys::HMIDIOUT h = reinterpret_cast<mmsys::HMIDIOUT>(1);
    const mmsys::MMRESULT r = mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL);
    EXPECT_NE(r, mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(support::TextOf(r), "JACK: the port " + port + " is gone");
}

TEST_F(JackOutput, SendingToAVanishedOrDisconnectedPortFailsWithAText)
{
    for (const bool closeClient : {true, false}) {
        SCOPED_TRACE(closeClient ? "receiver closed" : "connection removed by someone else");
        auto rx = std::make_unique<JackTestReceiver>(UniqueClientName("rx"));
        const std::string port = rx->PortName();
        mmsys::HMIDIOUT h = OpenTo(*rx);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
        if (closeClient) {
            rx.reset();
        } else {
            const auto ours = JackConnections(port);
            ASSERT_EQ(ours.size(), 1u);
            DisconnectJackPorts(ours[0], port);
        }
        const std::string text = "JACK: the port " + port + " is no longer connected";
        // PipeWire removes the connection a moment after the call that removed it returned.
        mmsys::MMRESULT r = mmsys::MMSYSERR_NOERROR;
        for (const auto until = Clock::now() + 5s; r == mmsys::MMSYSERR_NOERROR && Clock::now() < until;) {
            r = mmsys::midiOutShortMsg(h, 0x00403C90);
            if (r == mmsys::MMSYSERR_NOERROR)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(support::TextOf(r), text);
        auto bytes = support::SysEx(100);
        EXPECT_EQ(support::TextOf(SendLong(h, bytes)), text);
        EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
    }
}

TEST_F(JackOutput, APortThatVanishesDuringALongMessageFailsItWithAText)
{
    auto rx = std::make_unique<JackTestReceiver>(UniqueClientName("rx"));
    const std::string port = rx->PortName();
    mmsys::HMIDIOUT h = OpenTo(*rx);
    ASSERT_NE(h, nullptr);
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        rx.reset();
    });
    auto bytes = support::SysEx(70000);  // more than one event takes: pieces over 22 s
    const auto begin = Clock::now();
    const mmsys::MMRESULT r = SendLong(h, bytes);
    closer.join();
    EXPECT_EQ(support::TextOf(r), "JACK: the port " + port + " is no longer connected");
    EXPECT_LT(Clock::now() - begin, 5s) << "the send should end soon after the port";
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

// A send returns once its message is queued and the cable time has passed, not when the
// callback takes it: on a server that runs no cycles it still returns, and what became of it
// is told by the next call (or the close) once the server has run no cycle for the margin.
TEST_F(JackOutput, AServerThatStopsRunningItsCyclesFailsTheNextCallWithATextAndIsNotTheEnd)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    FServer.Pause();
    auto stalled = support::SysEx(100, 1);
    const auto begin = Clock::now();
    EXPECT_EQ(SendLong(h, stalled), mmsys::MMSYSERR_NOERROR) << "queued: the server has not been silent for long";
    EXPECT_GE(Clock::now() - begin, 100 * 320us) << "faster than a MIDI cable";
    // Within the margin the next call has nothing to tell yet; after it, it tells the stall
    // and drops what is queued.
    std::this_thread::sleep_for(2100ms);
    EXPECT_EQ(support::TextOf(mmsys::midiOutShortMsg(h, 0x00403C90)), "JACK: the server stopped running its cycles");
    FServer.Resume();
    // PipeWire runs its first cycle after a stall on the old position, and what a client
    // writes in it never reaches the peers: the next message goes once the server has run a
    // few cycles again (jackd2 needs no such wait, and takes it just as well).
    std::this_thread::sleep_for(300ms);
    // Once the server cycles again, the port still sends: the next message, and nothing of
    // the one that failed.
    auto next = support::SysEx(50, 2);
    EXPECT_EQ(SendLong(h, next), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(rx.WaitFor(1, 5s)) << FServer.Output();
    EXPECT_FALSE(rx.WaitFor(2, 200ms));
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, next);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

// The close waits for what is queued and tells a stall that kept it from going out.
TEST_F(JackOutput, AServerThatStallsUnderAQueuedMessageHasItToldByTheClose)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    FServer.Pause();
    auto stalled = support::SysEx(40, 3);
    EXPECT_EQ(SendLong(h, stalled), mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(support::TextOf(mmsys::midiOutClose(h)), "JACK: the server stopped running its cycles");
    FServer.Resume();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR) << "a later close goes on";
    EXPECT_FALSE(rx.WaitFor(1, 200ms)) << "the message told as failed went out after all";
}

TEST_F(JackOutput, AServerThatStallsDuringALongMessageFailsItSoonNotWhenTheMessageWouldEnd)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    auto bytes = support::SysEx(70000);  // pieces over 22 s; the port's ring holds about 20 s of them
    Clock::time_point paused{};
    std::thread pauser([&] {
        std::this_thread::sleep_for(1s);
        paused = Clock::now();
        FServer.Pause();
    });
    const mmsys::MMRESULT r = SendLong(h, bytes);
    const auto failed = Clock::now();
    pauser.join();
    FServer.Resume();
    EXPECT_EQ(support::TextOf(r), "JACK: the server stopped running its cycles");
    // Two seconds without a cycle tell the stall (counted from the last cycle, which may end
    // a period before the pause); the rest of the message is not waited out.
    EXPECT_GE(failed - paused, 1900ms);
    EXPECT_LT(failed - paused, 12s) << "the send waited for the due time of the whole message";
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(JackOutput, AServerThatShutsDownMakesTheNextSendFailWithAText)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
    FServer.StopKeepingName();
    const mmsys::MMRESULT r = ShortUntilItFails(h);
    EXPECT_EQ(support::TextOf(r), "JACK: the server has shut down");
    auto bytes = support::SysEx(3000);
    EXPECT_EQ(support::TextOf(SendLong(h, bytes)), "JACK: the server has shut down");
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
    // No server, no ports: the listing is empty rather than failing.
    EXPECT_EQ(mmsys::midiOutGetNumDevs(), 0u);
}

TEST_F(JackOutput, AServerShuttingDownDuringALongMessageEndsItWithAText)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    mmsys::HMIDIOUT h = OpenTo(rx);
    ASSERT_NE(h, nullptr);
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        FServer.StopKeepingName();
    });
    auto bytes = support::SysEx(70000);  // more than one event takes: pieces over 22 s
    const auto begin = Clock::now();
    const mmsys::MMRESULT r = SendLong(h, bytes);
    stopper.join();
    EXPECT_EQ(support::TextOf(r), "JACK: the server has shut down");
    EXPECT_LT(Clock::now() - begin, 5s) << "the send should end soon after the server";
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST(JackAbsent, WithoutAServerTheBackendIsAbsentAndSaysNothing)
{
    setenv("JACK_DEFAULT_SERVER", UniqueClientName("patchloft-none").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", "/nonexistent/patchloft-no-pipewire", 1);  // PipeWire's libjack looks there
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto backend = mmsys::CreateJackBackend();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(backend, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

}  // namespace

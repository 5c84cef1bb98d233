// The JACK backend's input side through the raw midiIn* calls, fed by a sending client of
// the test's own over a real server.
#include "ConnectionProbe.h"
#include "JackServiceFixture.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace patchloft::test;
using namespace std::chrono_literals;

namespace {

// What the callback saw, and the buffers it lends the port.
struct Received {
    struct Call {
        mmsys::UINT msg;
        mmsys::DWORD_PTR p1;
        std::vector<uint8_t> bytes;  // MIM_LONGDATA / MIM_LONGERROR: the recorded bytes
        mmsys::DWORD flags = 0;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool requeue = true;
    mmsys::HMIDIIN handle = nullptr;

    bool WaitFor(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return calls.size() >= count; });
    }
    std::vector<Call> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

void CALLBACK_Proc(mmsys::HMIDIIN h, mmsys::UINT msg, mmsys::DWORD_PTR instance, mmsys::DWORD_PTR p1, mmsys::DWORD_PTR)
{
    auto* rx = reinterpret_cast<Received*>(instance);
    Received::Call call{msg, p1, {}, 0, std::this_thread::get_id()};
    bool requeue = false;
    if (msg == mmsys::MIM_LONGDATA || msg == mmsys::MIM_LONGERROR) {
        auto* hdr = reinterpret_cast<mmsys::MIDIHDR*>(p1);
        call.bytes.assign(hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
        call.flags = hdr->dwFlags;
        requeue = hdr->dwBytesRecorded > 0;
    }
    {
        std::lock_guard lock(rx->mutex);
        if (msg == mmsys::MIM_LONGDATA && call.bytes.empty())
            return;  // handed back empty at reset: nothing to record
        requeue = requeue && rx->requeue;
        rx->calls.push_back(std::move(call));
    }
    rx->changed.notify_all();
    if (requeue) {
        auto* hdr = reinterpret_cast<mmsys::MIDIHDR*>(p1);
        hdr->dwBytesRecorded = 0;
        mmsys::midiInPrepareHeader(h, hdr, sizeof *hdr);
        mmsys::midiInAddBuffer(h, hdr, sizeof *hdr);
    }
}

class JackInput : public JackService {
protected:
    void SetUp() override
    {
        JackService::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FSender = std::make_unique<JackTestSender>(UniqueClientName("tx"));
        const auto index = ListedInput(FSender->PortName());
        ASSERT_TRUE(index.has_value()) << FSender->PortName() << " is not listed";
        const mmsys::MMRESULT r =
            mmsys::midiInOpen(&FHandle, *index, reinterpret_cast<mmsys::DWORD_PTR>(&CALLBACK_Proc),
                              reinterpret_cast<mmsys::DWORD_PTR>(&FReceived), mmsys::CALLBACK_FUNCTION);
        ASSERT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
        FHeader.lpData = FBuffer;
        FHeader.dwBufferLength = sizeof FBuffer;
        ASSERT_EQ(mmsys::midiInPrepareHeader(FHandle, &FHeader, sizeof FHeader), mmsys::MMSYSERR_NOERROR);
        ASSERT_EQ(mmsys::midiInAddBuffer(FHandle, &FHeader, sizeof FHeader), mmsys::MMSYSERR_NOERROR);
        ASSERT_EQ(mmsys::midiInStart(FHandle), mmsys::MMSYSERR_NOERROR);
        // The port's connection carries before a test sends: a probe note off until one comes.
        const bool carried = support::WaitCarries([this](uint8_t n) { FSender->Send({0x8F, n, 0x00}); },
                                         [this](uint8_t n, std::chrono::milliseconds within) {
                                             std::unique_lock lock(FReceived.mutex);
                                             return FReceived.changed.wait_for(lock, within, [&] {
                                                 const auto& c = FReceived.calls;
                                                 return !c.empty() && c.back().msg == mmsys::MIM_DATA &&
                                                        (c.back().p1 & 0xFFFFu) == (0x8Fu | (n << 8u));
                                             });
                                         });
        {
            std::lock_guard lock(FReceived.mutex);
            FReceived.calls.clear();
        }
        ASSERT_TRUE(carried) << "nothing sent from " << FSender->PortName() << " reached our port";
    }
    void TearDown() override
    {
        if (FHandle != nullptr) {
            {
                std::lock_guard lock(FReceived.mutex);
                FReceived.requeue = false;
            }
            EXPECT_EQ(mmsys::midiInReset(FHandle), mmsys::MMSYSERR_NOERROR);
            EXPECT_EQ(mmsys::midiInUnprepareHeader(FHandle, &FHeader, sizeof FHeader), mmsys::MMSYSERR_NOERROR);
            EXPECT_EQ(mmsys::midiInClose(FHandle), mmsys::MMSYSERR_NOERROR);
        }
        FSender.reset();
        JackService::TearDown();
    }

    std::unique_ptr<JackTestSender> FSender;
    mmsys::HMIDIIN FHandle = nullptr;
    mmsys::MIDIHDR FHeader{};
    char FBuffer[2048] = {};
    Received FReceived;
};

TEST_F(JackInput, OpenConnectsTheSourceToOurPort)
{
    const auto connected = JackConnections(FSender->PortName());
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].rfind("Patchloft", 0), 0u) << connected[0];
}

TEST_F(JackInput, ShortMessagesArriveAsPackedDataOnAThreadOfTheService)
{
    const std::vector<std::pair<std::vector<uint8_t>, mmsys::DWORD>> cases = {
        {{0x90, 0x3C, 0x64}, 0x00643C90}, {{0xC3, 0x07}, 0x000007C3},
        {{0xE0, 0x00, 0x40}, 0x004000E0}, {{0xF8}, 0x000000F8},
        {{0xB1, 0x07, 0x7F}, 0x007F07B1},
    };
    for (const auto& c : cases)
        FSender->Send(c.first);
    ASSERT_TRUE(FReceived.WaitFor(cases.size(), 20s)) << FReceived.Calls().size() << " calls\n" << FServer.Output();
    const auto calls = FReceived.Calls();
    ASSERT_EQ(calls.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(calls[i].msg, mmsys::MIM_DATA);
        EXPECT_EQ(calls[i].p1, cases[i].second) << "message " << i;
        EXPECT_NE(calls[i].thread, std::this_thread::get_id());
    }
}

TEST_F(JackInput, SysExFillsTheBufferAndComesBackWhenItEndsOrTheBufferIsFull)
{
    auto small = support::SysEx(10, 1);
    auto large = support::SysEx(5000, 2);  // the sender splits it over cycles in pieces of 512
    FSender->Send(small);
    FSender->Send({0x90, 0x3C, 0x64});
    FSender->Send(large);
    ASSERT_TRUE(FReceived.WaitFor(5, 20s));
    const auto calls = FReceived.Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].msg, mmsys::MIM_LONGDATA);
    EXPECT_EQ(calls[0].bytes, small);
    EXPECT_NE(calls[0].flags & mmsys::MHDR_DONE, 0u);
    EXPECT_EQ(calls[1].msg, mmsys::MIM_DATA);
    EXPECT_EQ(calls[1].p1, 0x00643C90u);
    std::vector<uint8_t> joined;
    const size_t sizes[] = {2048, 2048, 904};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[2 + i].msg, mmsys::MIM_LONGDATA);
        EXPECT_EQ(calls[2 + i].bytes.size(), sizes[i]);
        joined.insert(joined.end(), calls[2 + i].bytes.begin(), calls[2 + i].bytes.end());
    }
    EXPECT_TRUE(joined == large) << "the bytes of the 5000-byte SysEx arrived changed";
}

TEST_F(JackInput, ManySysExBackToBackAllArrive)
{
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 200; ++i) {
        auto m = support::SysEx(40, static_cast<uint8_t>(i));
        m[1] = static_cast<uint8_t>(i & 0x7F);
        sent.push_back(m);
        FSender->Send(m);
    }
    ASSERT_TRUE(FReceived.WaitFor(sent.size(), 10s)) << FReceived.Calls().size() << " of " << sent.size() << " arrived, the first numbered " << (FReceived.Calls().empty() || FReceived.Calls()[0].bytes.size() < 2 ? -1 : FReceived.Calls()[0].bytes[1]);
    const auto calls = FReceived.Calls();
    ASSERT_EQ(calls.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(calls[i].bytes, sent[i]) << "message " << i;
}

TEST_F(JackInput, ASysExCutOffByAStatusByteComesBackAsBroken)
{
    FSender->Send({0xF0, 0x01, 0x02, 0x03});  // no F7: the next status byte breaks it
    FSender->Send({0x90, 0x3C, 0x64});
    FSender->Send(support::SysEx(6, 3));
    ASSERT_TRUE(FReceived.WaitFor(4, 20s));
    const auto calls = FReceived.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].msg, mmsys::MIM_LONGERROR);
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{0xF0, 0x01, 0x02, 0x03}));
    // The backend's text follows the broken buffer.
    EXPECT_EQ(calls[1].msg, mmsys::MIM_ERROR);
    EXPECT_EQ(support::TextOf(static_cast<mmsys::MMRESULT>(calls[1].p1)),
              "JACK: a SysEx message was cut off by a status byte");
    EXPECT_EQ(calls[2].msg, mmsys::MIM_DATA);
    EXPECT_EQ(calls[3].msg, mmsys::MIM_LONGDATA);
    EXPECT_EQ(calls[3].bytes, support::SysEx(6, 3));
}

TEST_F(JackInput, NothingIsDeliveredAfterStopUntilStartAgain)
{
    ASSERT_EQ(mmsys::midiInStop(FHandle), mmsys::MMSYSERR_NOERROR);
    FSender->Send({0x90, 0x3C, 0x64});
    ASSERT_TRUE(FSender->WaitSent(20s));
    // Let a few cycles pass in which the message could have arrived.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(FReceived.Calls().empty());
    ASSERT_EQ(mmsys::midiInStart(FHandle), mmsys::MMSYSERR_NOERROR);
    FSender->Send({0x80, 0x3C, 0x00});
    ASSERT_TRUE(FReceived.WaitFor(1, 20s));
    const auto calls = FReceived.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].p1, 0x00003C80u);
}

// Nothing more can come once the source's connection to our port is gone: the service says
// so once, as MIM_ERROR with a code of the backend's text; later changes of the graph add
// nothing.
TEST_F(JackInput, AConnectionSomeoneRemovesIsReportedOnceAsMimError)
{
    FSender->Send({0x90, 0x3C, 0x64});
    ASSERT_TRUE(FReceived.WaitFor(1, 20s));
    const auto connected = JackConnections(FSender->PortName());
    ASSERT_EQ(connected.size(), 1u);
    DisconnectJackPorts(FSender->PortName(), connected[0]);
    ASSERT_TRUE(FReceived.WaitFor(2, 20s)) << "the removed connection is not reported";
    const auto calls = FReceived.Calls();
    EXPECT_EQ(calls[0].msg, mmsys::MIM_DATA);
    EXPECT_EQ(calls[1].msg, mmsys::MIM_ERROR);
    EXPECT_EQ(support::TextOf(static_cast<mmsys::MMRESULT>(calls[1].p1)),
              "JACK: the port " + FSender->PortName() + " is no longer connected");
    FSender.reset();  // its port goes as well
    EXPECT_FALSE(FReceived.WaitFor(3, 300ms)) << "reported once";
}

TEST_F(JackInput, ClosingAfterTheServerShutDownNeitherHangsNorCrashes)
{
    FSender->Send({0xF0, 0x01, 0x02});  // a SysEx in progress when the server goes
    // A clock byte inside the SysEx comes as a message of its own: once it is here, so are the
    // SysEx bytes before it (being sent is not yet being received on every server).
    FSender->Send({0xF8});
    ASSERT_TRUE(FReceived.WaitFor(1, 20s));
    ASSERT_EQ(FReceived.Calls()[0].msg, mmsys::MIM_DATA);
    ASSERT_EQ(FReceived.Calls()[0].p1, 0xF8u);
    FSender.reset();
    FServer.StopKeepingName();
    // The SysEx in progress comes back broken once the shutdown is known.
    ASSERT_TRUE(FReceived.WaitFor(2, 20s));
    EXPECT_EQ(FReceived.Calls()[1].msg, mmsys::MIM_LONGERROR);
    EXPECT_EQ(FReceived.Calls()[1].bytes, (std::vector<uint8_t>{0xF0, 0x01, 0x02}));
    // TearDown resets and closes the port against the dead server.
}

// A server restarted under an open input port (stopped, then started under its name again):
// the port went with the old server, which is told once; the next start opens it anew on the
// server there now, from the source of the same name, or fails with a text.
TEST_F(JackInput, AfterAServerRestartTheNextStartOpensThePortAnewFromTheSourceOfThatName)
{
    const std::string source = FSender->PortName();
    const std::string name = source.substr(0, source.find(':'));
    FSender->Send({0x90, 0x3C, 0x64});
    ASSERT_TRUE(FReceived.WaitFor(1, 20s));
    // Its name stays ours: a server another test starts meanwhile is not taken for a restart.
    FServer.StopKeepingName();
    FSender.reset();
    ASSERT_TRUE(FReceived.WaitFor(2, 20s)) << "the shutdown is not reported";
    EXPECT_EQ(FReceived.Calls()[1].msg, mmsys::MIM_ERROR);
    EXPECT_EQ(support::TextOf(static_cast<mmsys::MMRESULT>(FReceived.Calls()[1].p1)), "JACK: the server has shut down");

    struct Case {
        bool serverRuns;
        bool sourceThere;
        std::string text;  // empty: the start succeeds and what the source sends arrives
    };
    const std::vector<Case> cases = {
        {false, false, "JACK: the server has shut down"},
        {true, false,
         "JACK: the restarted server has no such port: the list is from before the restart; start the program again to "
         "list new ports"},
        {true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.empty() ? "a server with the source" : c.text);
        if (c.serverRuns && !FServer.Running()) {
            ASSERT_TRUE(FServer.Start()) << FServer.Output();
        }
        if (c.sourceThere)
            FSender = std::make_unique<JackTestSender>(name);
        const mmsys::MMRESULT r = mmsys::midiInStart(FHandle);
        if (!c.text.empty()) {
            EXPECT_EQ(support::TextOf(r), c.text);
            continue;
        }
        ASSERT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
        ASSERT_EQ(JackConnections(source).size(), 1u) << "the source is not connected to a port of ours";
        FSender->Send({0x80, 0x3C, 0x00});
        ASSERT_TRUE(FReceived.WaitFor(3, 20s)) << "nothing arrived from the source on the new server";
        const auto calls = FReceived.Calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[2].msg, mmsys::MIM_DATA);
        EXPECT_EQ(calls[2].p1, 0x00003C80u);
    }
}

// The backend's own input connection with a sink that can be held: while it is held, the
// reader thread stays inside the sink and what arrives piles up in the port's ring.
class JackInputRing : public JackService {
protected:
    struct HeldSink final : mmsys::InputSink {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = true;
        size_t notes = 0;    // note-ons: the flood
        size_t markers = 0;  // note-offs: sent after it
        std::vector<std::string> errors;

        void ShortMessage(const uint8_t* bytes, size_t) override
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !held; });
            ++(bytes[0] == 0x80 ? markers : notes);
            changed.notify_all();
        }
        void SysExBytes(const uint8_t*, size_t) override {}
        void InputError(const std::string& text) override
        {
            std::lock_guard lock(mutex);
            errors.push_back(text);
            changed.notify_all();
        }
        void Release()
        {
            std::lock_guard lock(mutex);
            held = false;
            changed.notify_all();
        }
    };
};

TEST_F(JackInputRing, EventsThatFindTheRingFullAreCountedAndReportedAsAnInputError)
{
    JackTestSender tx(UniqueClientName("tx"));
    ASSERT_TRUE(ListedInput(tx.PortName()).has_value());
    mmsys::PortInfo source;
    for (const auto& p : FBackend->InputPorts())
        if (p.address == tx.PortName())
            source = p;
    ASSERT_EQ(source.address, tx.PortName()) << "the sender is not listed";
    HeldSink sink;
    std::unique_ptr<mmsys::InputConnection> in;
    ASSERT_TRUE(FBackend->OpenInput(source, sink, in).ok());
    ASSERT_TRUE(in->Start().ok());
    struct Unhold {  // a failed assertion must not leave the reader inside the sink
        HeldSink& sink;
        ~Unhold() { sink.Release(); }
    } unhold{sink};

    // 7 bytes each in the port's ring of 1 MiB: about 150,000 fit while the sink is held.
    constexpr size_t kSent = 200000;
    for (size_t i = 0; i < kSent; ++i)
        tx.Send({0x90, static_cast<uint8_t>(i % 128), 0x40});
    ASSERT_TRUE(tx.WaitSent(20s));
    sink.Release();
    {
        // Once the reader takes from the ring again there is room: the port goes on receiving.
        std::unique_lock lock(sink.mutex);
        ASSERT_TRUE(sink.changed.wait_for(lock, 20s, [&] { return sink.notes >= 2; }));
    }
    tx.Send({0x80, 0x3C, 0x00});

    const auto lostOf = [](const std::string& text) {
        size_t lost = 0;
        char rest[64] = {};
        return std::sscanf(text.c_str(), "JACK: %zu MIDI events were lost: %63[^\n]", &lost, rest) == 2 &&
                       std::string(rest) == "input came in too fast"
                   ? lost
                   : 0;
    };
    std::unique_lock lock(sink.mutex);
    const auto accounted = [&] {
        size_t lost = 0;
        for (const auto& e : sink.errors)
            lost += lostOf(e);
        return sink.notes + lost;
    };
    ASSERT_TRUE(sink.changed.wait_for(lock, 20s, [&] { return sink.markers > 0; }))
        << sink.notes << " delivered, " << sink.errors.size() << " errors";
    // A loss counted after the marker was taken is reported at the reader's next wake.
    sink.changed.wait_for(lock, 2s, [&] { return accounted() >= kSent; });
    ASSERT_FALSE(sink.errors.empty()) << "the ring never overflowed";
    for (const auto& e : sink.errors)
        EXPECT_GT(lostOf(e), 0u) << e;
    EXPECT_LT(sink.notes, kSent);
    // Every event that reached our port is delivered or counted. A server that skipped a
    // cycle of ours (it says so: an xrun, a client that did not finish) lost some before it.
    const std::string server = FServer.Output();
    if (server.find("XRun") == std::string::npos && server.find("error") == std::string::npos)
        EXPECT_EQ(accounted(), kSent) << server;
    else
        EXPECT_LE(accounted(), kSent) << server;
    lock.unlock();
    EXPECT_TRUE(in->Close().ok());
}

}  // namespace

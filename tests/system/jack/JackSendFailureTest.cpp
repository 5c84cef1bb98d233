// Sends over a real JACK server that end in a failure: one outcome only (nothing of a failed
// send goes out afterwards), a message too long for the frame clock, and the opens after the
// server was restarted.
#include "JackFrames.h"
#include "JackServiceFixture.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace patchloft::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

size_t BytesArrived(const JackTestReceiver& rx)
{
    size_t n = 0;
    for (const auto& e : rx.Events())
        n += e.bytes.size();
    return n;
}

class JackSendFailure : public JackService {
protected:
    mmsys::HMIDIOUT Open(mmsys::UINT index)
    {
        mmsys::HMIDIOUT h = nullptr;
        const mmsys::MMRESULT r = mmsys::midiOutOpen(&h, index, 0, 0, mmsys::CALLBACK_NULL);
        EXPECT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
        return h;
    }
};

TEST_F(JackSendFailure, AServerStoppedDuringALongMessageFailsItAtOnceAndNothingMoreOfItGoesOut)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    const auto index = OutputIndex(rx.PortName());
    ASSERT_TRUE(index.has_value());
    mmsys::HMIDIOUT h = Open(*index);
    ASSERT_NE(h, nullptr);

    auto bytes = support::SysEx(70000);  // pieces over 22 s; the ring holds about 20 s of them
    Clock::time_point paused{};
    std::atomic<int64_t> resumedNs{0};
    std::atomic<size_t> atResume{0};
    std::thread pauser([&] {
        std::this_thread::sleep_for(1s);
        paused = Clock::now();
        FServer.Pause();
        // Long after the two seconds that tell the stall: a loaded machine may find it late.
        std::this_thread::sleep_for(8s);
        atResume = BytesArrived(rx);
        resumedNs = Clock::now().time_since_epoch().count();
        FServer.Resume();
    });
    const mmsys::MMRESULT r = SendLong(h, bytes);
    const auto failed = Clock::now();
    const size_t atFailure = BytesArrived(rx);
    pauser.join();
    EXPECT_EQ(support::TextOf(r), "JACK: the server stopped running its cycles");
    // Reported when found: while the server was still stopped, not once it ran again.
    EXPECT_GE(failed - paused, 1900ms);
    EXPECT_LT(failed.time_since_epoch().count(), resumedNs.load()) << "the failure was told only after the resume";

    // The server runs again: what was still queued of the message is dropped, not sent late.
    std::this_thread::sleep_for(1500ms);
    const size_t after = BytesArrived(rx);
    EXPECT_LE(after, atResume.load() + 512) << "more than the last cycle's piece arrived after the failure";
    EXPECT_LT(after, bytes.size());
    EXPECT_GE(atResume.load(), atFailure);
    EXPECT_TRUE(rx.Messages().empty()) << "the failed message arrived whole";

    // The port goes on with the next message, which arrives alone and whole.
    rx.Clear();
    auto next = support::SysEx(30, 9);
    EXPECT_EQ(SendLong(h, next), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(rx.WaitFor(1, 20s));
    std::vector<uint8_t> joined;
    for (const auto& e : rx.Events())
        joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(joined, next);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(JackSendFailure, AMessageLongerThanTheFrameClockHoldsIsRefusedBeforeAnythingIsSent)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    const auto index = OutputIndex(rx.PortName());
    ASSERT_TRUE(index.has_value());
    mmsys::HMIDIOUT h = Open(*index);
    ASSERT_NE(h, nullptr);
    const size_t max = mmsys::MaxLongMessage(48000);  // the test server's rate
    std::vector<uint8_t> bytes(max + 1, 0x11);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    EXPECT_EQ(support::TextOf(SendLong(h, bytes)), "JACK: a message of " + std::to_string(max + 1) +
                                            " bytes is too long for this port (at most " + std::to_string(max) +
                                            " bytes at 48000 Hz)");
    EXPECT_FALSE(rx.WaitFor(1, 300ms));
    EXPECT_TRUE(rx.Events().empty());
    // The port is fine for messages it can carry.
    auto small = support::SysEx(20);
    EXPECT_EQ(SendLong(h, small), mmsys::MMSYSERR_NOERROR);
    ASSERT_TRUE(rx.WaitFor(1, 5s));
    EXPECT_EQ(rx.Messages()[0].bytes, small);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

// The port list is made once (as the window and the terminal program make it); after the
// server went, the next open tries a server again and finds the port there by its name.
TEST_F(JackSendFailure, AfterARestartTheNextOpenReconnectsToThePortOfThatNameOrSaysTheListIsOld)
{
    const std::string name = UniqueClientName("rx");
    auto rx = std::make_unique<JackTestReceiver>(name);
    const std::string port = rx->PortName();
    const auto index = OutputIndex(port);  // the listing, made once
    ASSERT_TRUE(index.has_value());
    mmsys::HMIDIOUT h = Open(*index);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);

    rx.reset();
    // Its name stays ours: a server another test starts meanwhile is not taken for a restart.
    FServer.StopKeepingName();
    // The open port fails from now on, as before.
    mmsys::MMRESULT r = ShortUntilItFails(h);
    EXPECT_EQ(support::TextOf(r), "JACK: the server has shut down");
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);

    struct Case {
        bool serverRuns;
        bool portThere;
        std::string text;  // empty: the open succeeds and the message arrives
    };
    const std::vector<Case> cases = {
        {false, false, "JACK: the server has shut down and none answers now"},
        {true, false,
         "JACK: the restarted server has no such port: the list is from before the restart; start the program again to "
         "list new ports"},
        {true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.empty() ? "a server with the port" : c.text);
        if (c.serverRuns && !FServer.Running()) {
            ASSERT_TRUE(FServer.Start());
        }
        std::unique_ptr<JackTestReceiver> again;
        if (c.portThere)
            again = std::make_unique<JackTestReceiver>(name);
        h = reinterpret_cast<mmsys::HMIDIOUT>(1);
        r = mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL);
        if (!c.text.empty()) {
            EXPECT_EQ(support::TextOf(r), c.text);
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
        auto bytes = support::SysEx(40, 3);
        EXPECT_EQ(SendLong(h, bytes), mmsys::MMSYSERR_NOERROR);
        ASSERT_TRUE(again->WaitFor(1, 5s)) << FServer.Output();
        EXPECT_EQ(again->Messages()[0].bytes, bytes);
        EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
    }
}

// The watched port list follows the server: its going is told (its ports are listed no more),
// and a server that comes under its name is found without an open of ours, its ports told and
// listed.
TEST_F(JackSendFailure, AfterARestartTheWatchedListFollowsTheServer)
{
    const std::string name = UniqueClientName("rx");
    auto rx = std::make_unique<JackTestReceiver>(name);
    const std::string port = rx->PortName();
    std::atomic<int> told{0};
    mmsys::PortWatch watch([&told] { ++told; });
    const auto listed = [&port] {
        const auto names = OutputNames();
        return std::find(names.begin(), names.end(), port) != names.end();
    };
    const auto toldAfter = [&told](int before) {
        const auto until = Clock::now() + 10s;
        while (told.load() <= before && Clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return told.load() > before;
    };
    ASSERT_TRUE(listed());

    int before = told.load();
    FServer.StopKeepingName();
    rx.reset();
    ASSERT_TRUE(toldAfter(before)) << "the server's going was not told";
    EXPECT_FALSE(listed());

    ASSERT_TRUE(FServer.Start()) << FServer.Output();
    before = told.load();
    rx = std::make_unique<JackTestReceiver>(name);
    // Nothing of ours lists or opens meanwhile: the watch found the new server by itself.
    ASSERT_TRUE(toldAfter(before)) << "the new server was not told";
    const auto until = Clock::now() + 10s;
    while (!listed() && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(listed()) << "the port on the new server is not listed";
}

}  // namespace

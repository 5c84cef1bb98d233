// Subscriptions to one input port, against the in-process backend: what reaches the one
// handler, how the subscription ends with its owner, and the faults of opening and closing.
#include "Exception.h"
#include "InputSubscription.h"
#include "MemoryStream.h"
#include "MidiTestSupport.h"
#include "MmSystem.h"
#include "SysExInbox.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using testing::ElementsAre;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// What one subscriber heard, in order, as text: "short 1 90 3C 64", "sysex 1 F0 01 F7",
// "dropped 0", "error 0 <text>".
class Heard {
public:
    TInputHandler Handler()
    {
        TInputHandler h;
        h.OnMidiInData = [this](const int port, const uint8_t s, const uint8_t d1, const uint8_t d2) {
            char line[32];
            std::snprintf(line, sizeof line, "short %d %02X %02X %02X", port, s, d1, d2);
            Add(line);
        };
        h.OnSysExData = [this](const int port, TMemoryStream* stream) {
            std::string line = "sysex " + std::to_string(port);
            for (int64_t i = stream->Position(); i < stream->Size(); ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", stream->Memory()[i]);
                line += hex;
            }
            Add(line);
        };
        h.OnSysExDropped = [this](const int port) { Add("dropped " + std::to_string(port)); };
        h.OnInputError = [this](const std::string& text) { Add("error " + text); };
        return h;
    }
    bool Wait(size_t n)
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, kWait, [&] { return FLines.size() >= n; });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(FMutex);
        return FLines;
    }

private:
    void Add(const std::string& line)
    {
        std::lock_guard lock(FMutex);
        FLines.push_back(line);
        FChanged.notify_all();
    }
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::string> FLines;
};

class InputSubscriptionTest : public VirtualBackendTest {
protected:
    void SetUp() override { UseBackend({"Synth"}, {"Keys In", "Pads In"}); }

    // A short message through port `port` and back: everything before it on that port has
    // been handled once `heard` has `lines` lines.
    void Through(Heard& heard, int port, size_t lines)
    {
        ASSERT_TRUE(backend->InjectShort(port, {0xFE}));
        ASSERT_TRUE(heard.Wait(lines));
    }
};

TEST_F(InputSubscriptionTest, DeliversItsPortsInputToItsHandlerAlone)
{
    TMidiInput& in = *MidiInput();
    Heard keys;
    Heard pads;
    std::mutex listWideMutex;  // each port has a thread of its own
    std::vector<int> listWide;  // the list's own event goes on hearing every port
    in.OnSysExData = [&](const int port, TMemoryStream*) {
        std::lock_guard lock(listWideMutex);
        listWide.push_back(port);
    };
    {
        TInputSubscription a(in, 0, keys.Handler());
        TInputSubscription b(in, 1, pads.Handler());
        EXPECT_TRUE(a.Active());
        EXPECT_EQ(b.Port(), 1);
        ASSERT_TRUE(backend->InjectShort(0, {0x90, 0x3C, 0x64}));
        ASSERT_TRUE(backend->InjectSysEx(1, {0xF0, 0x01, 0xF7}));
        ASSERT_TRUE(backend->InjectSysEx(0, {0xF0, 0x02, 0xF7}));
        Through(keys, 0, 3);
        Through(pads, 1, 2);
    }
    in.OnSysExData = nullptr;
    EXPECT_THAT(keys.Lines(), ElementsAre("short 0 90 3C 64", "sysex 0 F0 02 F7", "short 0 FE 00 00"));
    EXPECT_THAT(pads.Lines(), ElementsAre("sysex 1 F0 01 F7", "short 1 FE 00 00"));
    EXPECT_THAT(listWide, testing::UnorderedElementsAre(1, 0));
    EXPECT_EQ(in.GetHandle(0), nullptr) << "the subscription closed its port as it ended";
    EXPECT_EQ(in.GetHandle(1), nullptr);
}

TEST_F(InputSubscriptionTest, EndsWithItsOwnerAndMovesWithIt)
{
    TMidiInput& in = *MidiInput();
    Heard heard;
    TInputSubscription kept;
    EXPECT_FALSE(kept.Active());
    EXPECT_NO_THROW(kept.Close()) << "no subscription: nothing to close";
    {
        TInputSubscription first(in, 0, heard.Handler());
        kept = std::move(first);
        EXPECT_FALSE(first.Active());
    }  // the moved-from one closes nothing
    EXPECT_NE(in.GetHandle(0), nullptr);
    ASSERT_TRUE(backend->InjectSysEx(0, {0xF0, 0x03, 0xF7}));
    ASSERT_TRUE(heard.Wait(1));
    kept.Close();
    EXPECT_FALSE(kept.Active());
    EXPECT_EQ(in.GetHandle(0), nullptr);
    EXPECT_EQ(backend->Calls("open-in").size(), 1u);
    EXPECT_EQ(backend->Calls("close-in").size(), 1u);

    // The port is free again for the next subscriber.
    Heard next;
    TInputSubscription again(in, 0, next.Handler());
    Through(next, 0, 1);
    EXPECT_EQ(heard.Lines().size(), 1u) << "the ended one hears nothing more";
}

TEST_F(InputSubscriptionTest, OneSubscriberAPortAndAPortThatDoesNotOpenLeavesNothing)
{
    TMidiInput& in = *MidiInput();
    Heard heard;
    {
        TInputSubscription first(in, 0, heard.Handler());
        EXPECT_EQ(Raised([&] { TInputSubscription second(in, 0, {}); }),
                  "Keys In: the input port is in use by another listener here");
        EXPECT_NE(in.GetHandle(0), nullptr) << "the refused one leaves the first one's port open";
    }
    EXPECT_EQ(Raised([&] { TInputSubscription bad(in, 2, {}); }), "TMidiInput: Device index out of bounds! (2)");

    // Each step of the open failing: the port is closed again and nobody holds it.
    for (const char* call : {"midiInOpen", "midiInPrepareHeader", "midiInAddBuffer", "midiInStart"}) {
        SCOPED_TRACE(call);
        support::ScriptFaults({{call, mmsys::MMSYSERR_NOMEM}});
        EXPECT_EQ(Raised([&] { TInputSubscription failed(in, 0, heard.Handler()); }), support::TextOf(mmsys::MMSYSERR_NOMEM));
        mmsys::SetFaultHook(nullptr);
        EXPECT_EQ(in.GetHandle(0), nullptr);
        EXPECT_NO_THROW(TInputSubscription(in, 0, heard.Handler()));
    }
}

// A close that fails raises its text, and still the handler hears nothing more: its owner is
// going, and what it handed over may be gone with it.
TEST_F(InputSubscriptionTest, AFailingCloseRaisesAndStillEndsTheDelivery)
{
    TMidiInput& in = *MidiInput();
    Heard heard;
    Heard list;
    in.OnMidiInData = list.Handler().OnMidiInData;
    {
        TInputSubscription subscription(in, 0, heard.Handler());
        // The first step fails: the port is not even stopped.
        support::ScriptFaults({{"midiInStop", mmsys::MMSYSERR_HANDLEBUSY}});
        EXPECT_EQ(Raised([&] { subscription.Close(); }), support::TextOf(mmsys::MMSYSERR_HANDLEBUSY));
        mmsys::SetFaultHook(nullptr);
        EXPECT_FALSE(subscription.Active());
    }
    EXPECT_NE(in.GetHandle(0), nullptr) << "the port stays open and running, as a failing close leaves it";
    ASSERT_TRUE(backend->InjectShort(0, {0x90, 0x3C, 0x64}));
    ASSERT_TRUE(list.Wait(1));
    EXPECT_TRUE(heard.Lines().empty());
    in.OnMidiInData = nullptr;
    in.Close(0);

    // The destructor closes quietly: a failing close there raises nothing.
    support::ScriptFaults({{"midiInClose", mmsys::MMSYSERR_HANDLEBUSY}});
    EXPECT_NO_THROW(TInputSubscription(in, 1, heard.Handler()));
    mmsys::SetFaultHook(nullptr);
    in.Close(1);
}

TEST_F(InputSubscriptionTest, ErrorsAndBrokenSysExOfThePortReachItsHandler)
{
    TMidiInput& in = *MidiInput();
    Heard heard;
    Heard other;
    TInputSubscription subscription(in, 0, heard.Handler());
    TInputSubscription elsewhere(in, 1, other.Handler());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(backend->InjectSysEx(0, {0xF0, 0x11, 0x12}));
    ASSERT_TRUE(backend->InjectError(0, "input overrun"));
    Through(heard, 0, 3);  // the dropped SysEx, the error and the marker
    testing::internal::GetCapturedStderr();
    const auto lines = heard.Lines();
    EXPECT_THAT(lines, testing::Contains("dropped 0"));
    EXPECT_THAT(lines, testing::Contains("error input overrun"));
    EXPECT_EQ(lines.back(), "short 0 FE 00 00");
    Through(other, 1, 1);
    EXPECT_THAT(other.Lines(), ElementsAre("short 1 FE 00 00")) << "another port's subscriber hears none of it";
}

// The inbox listens through a subscription: whole messages of its port, and the port's error.
TEST_F(InputSubscriptionTest, ASysExInboxListensToOnePort)
{
    TMidiInput& in = *MidiInput();
    TSysExInbox inbox;
    {
        TInputSubscription listening = inbox.Listen(in, 1);
        ASSERT_TRUE(backend->InjectSysEx(1, {0xF0, 0x01}));
        ASSERT_TRUE(backend->InjectSysEx(1, {0x02, 0xF7}));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(backend->InjectError(1, "input overrun"));
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!inbox.Failed() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{inbox.Fd(), POLLIN, 0};
            poll(&p, 1, 100);
        }
        testing::internal::GetCapturedStderr();
    }
    const auto taken = inbox.Take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].bytes, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(inbox.FailText(), "input overrun");
}

}  // namespace

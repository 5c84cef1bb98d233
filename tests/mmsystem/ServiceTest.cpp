// The MIDI service's own rules: handles, headers, error texts, the cable floor.
#include "Backend.h"
#include "MmSystem.h"
#include "TestSupport.h"
#include "backends/virtual/VirtualBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using mmsys::Status;
using mmsys::VirtualBackend;

namespace {

// The service is process-wide, so each test installs two new backends and removes them afterwards;
// the calls that a and b record are then those of one test alone.
class Service : public testing::Test {
protected:
    void SetUp() override
    {
        // Outputs are numbered across the backends in the order given to SetBackends: a has number
        // 0, b has 1 and 2.
        a = std::make_shared<VirtualBackend>(std::vector<std::string>{"A out"}, std::vector<std::string>{"A in"});
        b = std::make_shared<VirtualBackend>(std::vector<std::string>{"B out 1", "B out 2"});
        mmsys::SetBackends({a, b});
    }
    void TearDown() override
    {
        // Runs even when a failed ASSERT has left the test early, so a fault script cannot reach
        // into the next test.
        mmsys::SetFaultHook(nullptr);
        mmsys::SetBackends({});
    }

    static std::string Text(mmsys::MMRESULT code) { return support::TextOf(code); }

    std::shared_ptr<VirtualBackend> a, b;
};

TEST_F(Service, ListsEveryBackendInTurn)
{
    ASSERT_EQ(mmsys::midiOutGetNumDevs(), 3u);
    const char* expected[] = {"A out", "B out 1", "B out 2"};
    for (mmsys::UINT i = 0; i < 3; ++i) {
        mmsys::MIDIOUTCAPSA caps {};
        ASSERT_EQ(mmsys::midiOutGetDevCapsA(i, &caps, sizeof caps), mmsys::MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, expected[i]);
    }
    mmsys::MIDIOUTCAPSA caps {};
    EXPECT_EQ(mmsys::midiOutGetDevCapsA(3, &caps, sizeof caps), mmsys::MMSYSERR_BADDEVICEID);
    // Number 0 is good here; a size one byte short of the structure is enough for a refusal.
    EXPECT_EQ(mmsys::midiOutGetDevCapsA(0, &caps, sizeof caps - 1), mmsys::MMSYSERR_INVALPARAM);
    ASSERT_EQ(mmsys::midiInGetNumDevs(), 1u);

    // Port 2 is the second port of the second backend.
    mmsys::HMIDIOUT h = nullptr;
    ASSERT_EQ(mmsys::midiOutOpen(&h, 2, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    // Number 2 less the one output of a gives port 1, counted from 0, within b.
    EXPECT_EQ(b->Calls("open-out").at(0).port, 1);
    EXPECT_TRUE(a->Calls("open-out").empty());
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(Service, EveryFailingCodeHasAText)
{
    for (mmsys::MMRESULT code :
         {mmsys::MMSYSERR_ERROR, mmsys::MMSYSERR_BADDEVICEID, mmsys::MMSYSERR_ALLOCATED, mmsys::MMSYSERR_INVALHANDLE,
          mmsys::MMSYSERR_NODRIVER, mmsys::MMSYSERR_NOMEM, mmsys::MMSYSERR_INVALFLAG, mmsys::MMSYSERR_INVALPARAM,
          mmsys::MIDIERR_UNPREPARED, mmsys::MIDIERR_STILLPLAYING, mmsys::MIDIERR_NOTREADY}) {
        const std::string t = Text(code);
        EXPECT_NE(t, "(none)") << code;
        // Strictly less, since the terminator takes one of the MAXERRORLENGTH characters.
        EXPECT_LT(t.size(), mmsys::MAXERRORLENGTH);
    }
    char text[mmsys::MAXERRORLENGTH];
    EXPECT_EQ(mmsys::midiInGetErrorTextA(0x0777, text, sizeof text), mmsys::MMSYSERR_BADERRNUM);
    // A small buffer gets the start of the text, terminated.
    char small[8];
    ASSERT_EQ(mmsys::midiOutGetErrorTextA(mmsys::MMSYSERR_NODRIVER, small, sizeof small), mmsys::MMSYSERR_NOERROR);
    // Eight characters hold seven of the text and the terminator, and the call still succeeds
    // although the text was cut.
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(Service, BackendTextsBecomeCodesWithThoseTexts)
{
    // The backend reports a text, but the caller of midiOutOpen gets only a number: the service
    // must make a code that leads back to the text.
    a->FailNext("open-out", Status::Fail("The port went away"));
    mmsys::midiOutGetNumDevs();
    // Starts as a non-null value so that the check for null below proves that a failed open writes
    // to the handle.
    mmsys::HMIDIOUT h = reinterpret_cast<mmsys::HMIDIOUT>(1);
    const mmsys::MMRESULT r = mmsys::midiOutOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL);
    EXPECT_EQ(h, nullptr);
    EXPECT_GE(r, mmsys::MMSYSERR_DYNAMIC_BASE);
    EXPECT_EQ(Text(r), "The port went away");
    EXPECT_EQ(mmsys::CodeForText("The port went away"), r) << "the same text made a second code";
}

TEST_F(Service, HandlesAndHeadersAreChecked)
{
    mmsys::midiOutGetNumDevs();
    mmsys::MIDIHDR hdr {};
    char data[4] = {'\xF0', 1, 2, '\xF7'};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof data;
    EXPECT_EQ(mmsys::midiOutClose(nullptr), mmsys::MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mmsys::midiOutPrepareHeader(nullptr, &hdr, sizeof hdr), mmsys::MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mmsys::midiOutShortMsg(nullptr, 0x90), mmsys::MMSYSERR_INVALHANDLE);

    mmsys::HMIDIOUT h = nullptr;
    ASSERT_EQ(mmsys::midiOutOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    // The handle is good and the header filled in, so the missing prepare is the one thing left to
    // object to.
    EXPECT_EQ(mmsys::midiOutLongMsg(h, &hdr, sizeof hdr), mmsys::MIDIERR_UNPREPARED);
    EXPECT_EQ(mmsys::midiOutPrepareHeader(h, &hdr, 10), mmsys::MMSYSERR_INVALPARAM);
    ASSERT_EQ(mmsys::midiOutPrepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
    ASSERT_EQ(mmsys::midiOutLongMsg(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
    // With CALLBACK_NULL no one is told of the end of the send; the flag is already set when
    // midiOutLongMsg returns.
    EXPECT_NE(hdr.dwFlags & mmsys::MHDR_DONE, 0u);
    ASSERT_EQ(mmsys::midiOutUnprepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.dwFlags & mmsys::MHDR_PREPARED, 0u);

    // Running status and SysEx bytes are not short messages.
    EXPECT_GE(mmsys::midiOutShortMsg(h, 0x3C), mmsys::MMSYSERR_DYNAMIC_BASE);
    // 0x3C is below 0x80, so it has no status byte, and 0xF0 opens a SysEx, which belongs in a
    // long message. Both get a code that stands for a text.
    EXPECT_GE(mmsys::midiOutShortMsg(h, 0xF0), mmsys::MMSYSERR_DYNAMIC_BASE);
    EXPECT_TRUE(a->Calls("short").empty());

    ASSERT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_INVALHANDLE) << "a closed handle was taken";
}

TEST_F(Service, ALongMessageNeverLeavesFasterThanTheCable)
{
    mmsys::midiOutGetNumDevs();
    mmsys::HMIDIOUT h = nullptr;
    ASSERT_EQ(mmsys::midiOutOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    std::vector<char> data(1000, 0x11);
    data.front() = '\xF0';
    data.back() = '\xF7';
    mmsys::MIDIHDR hdr {};
    hdr.lpData = data.data();
    hdr.dwBufferLength = static_cast<mmsys::DWORD>(data.size());
    ASSERT_EQ(mmsys::midiOutPrepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
    const auto begin = std::chrono::steady_clock::now();
    // The clock runs around this call alone, so the pacing must happen inside it: the call may not
    // return before the bytes' time on the cable is over.
    ASSERT_EQ(mmsys::midiOutLongMsg(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
    const auto took = std::chrono::steady_clock::now() - begin;
    // A MIDI cable carries 31250 bits a second and a byte takes 10 with its start and stop bits,
    // so 320 microseconds a byte and 320 ms for these 1000. A busy machine can take longer, hence
    // no upper limit.
    EXPECT_GE(took, std::chrono::microseconds(320 * 1000));  // a lower bound only
    ASSERT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

// MHDR_ATONCE hands the buffer to the backend's unpaced send; without it the paced one.
TEST_F(Service, ALongMessageAtOnceGoesUnpaced)
{
    mmsys::midiOutGetNumDevs();
    mmsys::HMIDIOUT h = nullptr;
    ASSERT_EQ(mmsys::midiOutOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    char data[] = {'\xF0', 0x11, '\xF7'};
    // The order matters: calls[0] below is the send with the flag, calls[1] the one without.
    for (const mmsys::DWORD flags : {mmsys::MHDR_ATONCE, mmsys::DWORD{0}}) {
        mmsys::MIDIHDR hdr {};
        hdr.lpData = data;
        hdr.dwBufferLength = sizeof data;
        // Set before the prepare, which must keep the flag for midiOutLongMsg to act on.
        hdr.dwFlags = flags;
        ASSERT_EQ(mmsys::midiOutPrepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
        ASSERT_EQ(mmsys::midiOutLongMsg(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
        EXPECT_NE(hdr.dwFlags & mmsys::MHDR_DONE, 0U);
        ASSERT_EQ(mmsys::midiOutUnprepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
    }
    const auto calls = a->Calls("long");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_TRUE(calls[0].atOnce);
    EXPECT_FALSE(calls[1].atOnce);
    ASSERT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TEST_F(Service, FaultHookAnswersBeforeAnythingIsDone)
{
    mmsys::midiOutGetNumDevs();
    // Goes in after midiOutGetNumDevs, so the log can hold nothing but the open.
    const auto log = support::ScriptFaults({{"midiOutOpen", mmsys::MMSYSERR_ALLOCATED}});
    mmsys::HMIDIOUT h = reinterpret_cast<mmsys::HMIDIOUT>(1);
    EXPECT_EQ(mmsys::midiOutOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(a->Calls("open-out").empty());
    EXPECT_EQ(log->Calls(), std::vector<std::string> {"midiOutOpen"});
    mmsys::SetFaultHook(nullptr);
}

// One thread sends a long message while another closes the port: the close waits for the
// send, or the send finds the port closed and fails with a text; the port is never used
// after it was freed (ThreadSanitizer runs this test).
TEST_F(Service, CloseWhileSendingOnAnotherThread)
{
    mmsys::midiOutGetNumDevs();
    std::vector<char> data(64, 0x11);
    data.front() = '\xF0';
    data.back() = '\xF7';
    int sent = 0;
    for (int round = 0; round < 40; ++round) {
        mmsys::HMIDIOUT h = nullptr;
        ASSERT_EQ(mmsys::midiOutOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
        mmsys::MIDIHDR hdr {};
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<mmsys::DWORD>(data.size());
        ASSERT_EQ(mmsys::midiOutPrepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
        // Keeps the sender waiting until the main thread is about to close, so that the send and
        // the close start near each other.
        std::atomic<bool> go {false};
        mmsys::MMRESULT result = mmsys::MMSYSERR_ERROR;
        std::thread sender([&] {
            while (!go)
                std::this_thread::yield();
            // A plain variable will do: it is read only after join, which orders this write before
            // the read.
            result = mmsys::midiOutLongMsg(h, &hdr, sizeof hdr);
        });
        go = true;
        // Even rounds close at once. Odd ones first wait 200 microseconds times round % 5, so
        // rounds 1, 3, 5, 7 and 9 wait 200, 600, 0, 400 and 800. The 64 bytes take about 20 ms on
        // the cable, so a close can also fall in mid-send.
        if (round % 2 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
        // hdr and go live in this round's scope and the sender uses them by reference, so it must
        // end before they do.
        sender.join();
        if (result == mmsys::MMSYSERR_NOERROR) {
            ++sent;
        } else {
            EXPECT_EQ(result, mmsys::MMSYSERR_INVALHANDLE);
            EXPECT_NE(Text(result), "(none)");
        }
        EXPECT_EQ(mmsys::midiOutLongMsg(h, &hdr, sizeof hdr), mmsys::MMSYSERR_INVALHANDLE);
    }
    // Every send that succeeded reached the backend whole, and nothing was sent on a closed port.
    const auto longs = a->Calls("long");
    // A send that failed must leave no trace in the backend, so the two counts agree exactly.
    EXPECT_EQ(static_cast<int>(longs.size()), sent);
    for (const auto& call : longs)
        EXPECT_EQ(call.bytes.size(), data.size());
}

// The same for an input port: calls on another thread while it closes either go through or
// find the handle closed (ThreadSanitizer runs this test too).
TEST_F(Service, InputCloseWhileAnotherThreadUsesThePort)
{
    ASSERT_EQ(mmsys::midiInGetNumDevs(), 1u);
    for (int round = 0; round < 20; ++round) {
        mmsys::HMIDIIN h = nullptr;
        ASSERT_EQ(mmsys::midiInOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
        std::atomic<bool> go {false};
        std::vector<mmsys::MMRESULT> results;
        std::thread user([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                results.push_back(mmsys::midiInStart(h));
                results.push_back(mmsys::midiInStop(h));
            }
        });
        go = true;
        EXPECT_EQ(mmsys::midiInClose(h), mmsys::MMSYSERR_NOERROR);
        user.join();
        for (const mmsys::MMRESULT r : results)
            EXPECT_TRUE(r == mmsys::MMSYSERR_NOERROR || r == mmsys::MMSYSERR_INVALHANDLE) << r;
        EXPECT_EQ(mmsys::midiInStart(h), mmsys::MMSYSERR_INVALHANDLE);
    }
    // One close for each of the 20 rounds, however the calls of the other thread fell.
    EXPECT_EQ(a->Calls("close-in").size(), 20u);
}

}  // namespace

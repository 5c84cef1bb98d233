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

class Service : public testing::Test {
protected:
    void SetUp() override
    {
        a = std::make_shared<VirtualBackend>(std::vector<std::string>{"A out"}, std::vector<std::string>{"A in"});
        b = std::make_shared<VirtualBackend>(std::vector<std::string>{"B out 1", "B out 2"});
        mmsys::SetBackends({a, b});
    }
    void TearDown() override
    {
        mmsys::SetFaultHook(nullptr);
        mmsys::SetBackends({});
    }

    static std::string Text(MMRESULT code) { return support::TextOf(code); }

    std::shared_ptr<VirtualBackend> a, b;
};

TEST_F(Service, ListsEveryBackendInTurn)
{
    ASSERT_EQ(midiOutGetNumDevs(), 3u);
    const char* expected[] = {"A out", "B out 1", "B out 2"};
    for (UINT i = 0; i < 3; ++i) {
        MIDIOUTCAPSA caps {};
        ASSERT_EQ(midiOutGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, expected[i]);
    }
    MIDIOUTCAPSA caps {};
    EXPECT_EQ(midiOutGetDevCapsA(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutGetDevCapsA(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiInGetNumDevs(), 1u);

    // Port 2 is the second port of the second backend.
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 2, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(b->Calls("open-out").at(0).port, 1);
    EXPECT_TRUE(a->Calls("open-out").empty());
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(Service, EveryFailingCodeHasAText)
{
    for (MMRESULT code : {MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE,
                          MMSYSERR_NODRIVER, MMSYSERR_NOMEM, MMSYSERR_INVALFLAG, MMSYSERR_INVALPARAM,
                          MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING, MIDIERR_NOTREADY}) {
        const std::string t = Text(code);
        EXPECT_NE(t, "(none)") << code;
        EXPECT_LT(t.size(), MAXERRORLENGTH);
    }
    char text[MAXERRORLENGTH];
    EXPECT_EQ(midiInGetErrorTextA(0x0777, text, sizeof text), MMSYSERR_BADERRNUM);
    // A small buffer gets the start of the text, terminated.
    char small[8];
    ASSERT_EQ(midiOutGetErrorTextA(MMSYSERR_NODRIVER, small, sizeof small), MMSYSERR_NOERROR);
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(Service, BackendTextsBecomeCodesWithThoseTexts)
{
    a->FailNext("open-out", Status::Fail("The port went away"));
    midiOutGetNumDevs();
    HMIDIOUT h = reinterpret_cast<HMIDIOUT>(1);
    const MMRESULT r = midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL);
    EXPECT_EQ(h, nullptr);
    EXPECT_GE(r, MMSYSERR_DYNAMIC_BASE);
    EXPECT_EQ(Text(r), "The port went away");
    EXPECT_EQ(mmsys::CodeForText("The port went away"), r) << "the same text made a second code";
}

TEST_F(Service, HandlesAndHeadersAreChecked)
{
    midiOutGetNumDevs();
    MIDIHDR hdr {};
    char data[4] = {'\xF0', 1, 2, '\xF7'};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof data;
    EXPECT_EQ(midiOutClose(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutPrepareHeader(nullptr, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutShortMsg(nullptr, 0x90), MMSYSERR_INVALHANDLE);

    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MIDIERR_UNPREPARED);
    EXPECT_EQ(midiOutPrepareHeader(h, &hdr, 10), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_NE(hdr.dwFlags & MHDR_DONE, 0u);
    ASSERT_EQ(midiOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.dwFlags & MHDR_PREPARED, 0u);

    // Running status and SysEx bytes are not short messages.
    EXPECT_GE(midiOutShortMsg(h, 0x3C), MMSYSERR_DYNAMIC_BASE);
    EXPECT_GE(midiOutShortMsg(h, 0xF0), MMSYSERR_DYNAMIC_BASE);
    EXPECT_TRUE(a->Calls("short").empty());

    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_INVALHANDLE) << "a closed handle was taken";
}

TEST_F(Service, ALongMessageNeverLeavesFasterThanTheCable)
{
    midiOutGetNumDevs();
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<char> data(1000, 0x11);
    data.front() = '\xF0';
    data.back() = '\xF7';
    MIDIHDR hdr {};
    hdr.lpData = data.data();
    hdr.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::microseconds(320 * 1000));  // a lower bound only
    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
}

// MHDR_ATONCE hands the buffer to the backend's unpaced send; without it the paced one.
TEST_F(Service, ALongMessageAtOnceGoesUnpaced)
{
    midiOutGetNumDevs();
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    char data[] = {'\xF0', 0x11, '\xF7'};
    for (const DWORD flags : {MHDR_ATONCE, DWORD{0}}) {
        MIDIHDR hdr {};
        hdr.lpData = data;
        hdr.dwBufferLength = sizeof data;
        hdr.dwFlags = flags;
        ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        EXPECT_NE(hdr.dwFlags & MHDR_DONE, 0U);
        ASSERT_EQ(midiOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    const auto calls = a->Calls("long");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_TRUE(calls[0].atOnce);
    EXPECT_FALSE(calls[1].atOnce);
    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(Service, FaultHookAnswersBeforeAnythingIsDone)
{
    midiOutGetNumDevs();
    const auto log = support::ScriptFaults({{"midiOutOpen", MMSYSERR_ALLOCATED}});
    HMIDIOUT h = reinterpret_cast<HMIDIOUT>(1);
    EXPECT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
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
    midiOutGetNumDevs();
    std::vector<char> data(64, 0x11);
    data.front() = '\xF0';
    data.back() = '\xF7';
    int sent = 0;
    for (int round = 0; round < 40; ++round) {
        HMIDIOUT h = nullptr;
        ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        MIDIHDR hdr {};
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(data.size());
        ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        std::atomic<bool> go {false};
        MMRESULT result = MMSYSERR_ERROR;
        std::thread sender([&] {
            while (!go)
                std::this_thread::yield();
            result = midiOutLongMsg(h, &hdr, sizeof hdr);
        });
        go = true;
        if (round % 2 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
        sender.join();
        if (result == MMSYSERR_NOERROR) {
            ++sent;
        } else {
            EXPECT_EQ(result, MMSYSERR_INVALHANDLE);
            EXPECT_NE(Text(result), "(none)");
        }
        EXPECT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    }
    // Every send that succeeded reached the backend whole, and nothing was sent on a closed port.
    const auto longs = a->Calls("long");
    EXPECT_EQ(static_cast<int>(longs.size()), sent);
    for (const auto& call : longs)
        EXPECT_EQ(call.bytes.size(), data.size());
}

// The same for an input port: calls on another thread while it closes either go through or
// find the handle closed (ThreadSanitizer runs this test too).
TEST_F(Service, InputCloseWhileAnotherThreadUsesThePort)
{
    ASSERT_EQ(midiInGetNumDevs(), 1u);
    for (int round = 0; round < 20; ++round) {
        HMIDIIN h = nullptr;
        ASSERT_EQ(midiInOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        std::atomic<bool> go {false};
        std::vector<MMRESULT> results;
        std::thread user([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                results.push_back(midiInStart(h));
                results.push_back(midiInStop(h));
            }
        });
        go = true;
        EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
        user.join();
        for (const MMRESULT r : results)
            EXPECT_TRUE(r == MMSYSERR_NOERROR || r == MMSYSERR_INVALHANDLE) << r;
        EXPECT_EQ(midiInStart(h), MMSYSERR_INVALHANDLE);
    }
    EXPECT_EQ(a->Calls("close-in").size(), 20u);
}

}  // namespace

// The input port list against the in-process backend: what reaches the two events, how
// SysEx buffers are handed back and queued again, and the faults on the input thread.
#include "Backend.h"
#include "Exception.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MidiTestSupport.h"
#include "MmSystem.h"
#include "PortLists.h"
#include "SysExData.h"
#include "TestSupport.h"
#include "backends/virtual/VirtualBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using mmsys::VirtualBackend;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

using support::SysEx;
using support::TextOf;

// The first buffer's worth of a SysEx longer than one buffer: F0, then data, no F7 yet.
Bytes FullBufferHead(uint8_t seed)
{
    Bytes b = SysEx(TSysExData::kBufferSize + 1, seed);
    b.pop_back();
    return b;
}

// What the two events received; filled on the input thread, read by the test.
class Recorder {
public:
    struct Short {
        int port;
        uint8_t status, data1, data2;
        std::thread::id thread;
    };
    struct Piece {
        int port;
        Bytes bytes;
        int64_t position;
        TMemoryStream* stream;
    };

    void AttachShort(TMidiInput* in)
    {
        in->OnMidiInData = [this](const int port, const uint8_t s, const uint8_t d1, const uint8_t d2) {
            if (FThrowShort)
                throw Exception("short handler broke");
            std::lock_guard lock(FMutex);
            FShorts.push_back({port, s, d1, d2, std::this_thread::get_id()});
            FChanged.notify_all();
        };
    }
    void AttachSysEx(TMidiInput* in)
    {
        in->OnSysExData = [this](const int port, TMemoryStream* stream) {
            {
                std::lock_guard lock(FMutex);
                const auto* m = stream->Memory();
                FPieces.push_back({port, Bytes(m, m + stream->Size()), stream->Position(), stream});
                FChanged.notify_all();
            }
            if (FThrowSysEx > 0) {
                --FThrowSysEx;
                throw Exception("SysEx handler broke");
            }
        };
    }
    void Attach(TMidiInput* in)
    {
        AttachShort(in);
        AttachSysEx(in);
    }
    // Records what OnInputError is told.
    void AttachErrors(TMidiInput* in)
    {
        in->OnInputError = [this](const std::string& text) {
            std::lock_guard lock(FMutex);
            FErrors.push_back(text);
        };
    }

    bool WaitShorts(size_t n) { return Wait([&] { return FShorts.size() >= n; }); }
    bool WaitPieces(size_t n) { return Wait([&] { return FPieces.size() >= n; }); }
    std::vector<Short> Shorts()
    {
        std::lock_guard lock(FMutex);
        return FShorts;
    }
    std::vector<Piece> Pieces()
    {
        std::lock_guard lock(FMutex);
        return FPieces;
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard lock(FMutex);
        return FErrors;
    }
    std::vector<Bytes> PieceBytes()
    {
        std::vector<Bytes> out;
        for (auto& p : Pieces())
            out.push_back(p.bytes);
        return out;
    }

    std::atomic<bool> FThrowShort {false};
    std::atomic<int> FThrowSysEx {0};

private:
    bool Wait(const std::function<bool()>& done)
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, kWait, done);
    }

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<Short> FShorts;
    std::vector<Piece> FPieces;
    std::vector<std::string> FErrors;
};

class MidiInputTest : public VirtualBackendTest {
protected:
    void SetUp() override { Use({"Keys In", "Pads In"}); }

    void Use(std::vector<std::string> inputs) { UseBackend({"Synth"}, std::move(inputs)); }

    // Feeds a short message after everything before it and waits until it is through: the
    // input thread handles a port's input in order, so all before it has been handled too.
    void Flush(TMidiInput* in, int port)
    {
        if (!in->OnMidiInData)
            GTEST_FAIL() << "Flush needs OnMidiInData";
        const size_t before = rec.Shorts().size();
        ASSERT_TRUE(backend->InjectShort(port, {0xFE}));
        ASSERT_TRUE(rec.WaitShorts(before + 1));
    }

    Recorder rec;
};

TEST_F(MidiInputTest, ListsTheInputPortsWithARecordEach)
{
    TMidiInput* in = MidiInput();
    EXPECT_EQ(MidiInput(), in);
    ASSERT_EQ(in->FDevices->Count(), 2);
    EXPECT_EQ(in->FDevices->Strings(0), "Keys In");
    EXPECT_EQ(in->FDevices->Strings(1), "Pads In");
    ASSERT_EQ(in->FSysExList.size(), 2u);
    for (const auto& r : in->FSysExList) {
        EXPECT_EQ(static_cast<const void*>(r->Header.lpData), static_cast<const void*>(r->Buffer));
        EXPECT_EQ(r->Header.dwBufferLength, 2048u);
        EXPECT_EQ(r->Header.dwBytesRecorded, 0u);
        EXPECT_EQ(r->Header.dwFlags, 0u);
        EXPECT_EQ(r->Stream->Size(), 0);
    }
    EXPECT_FALSE(in->OnMidiInData);
    EXPECT_FALSE(in->OnSysExData);
}

// A port query that fails with a text leaves no list, and the next call makes one; a code
// without a text is only recorded, and every port still gets its name and its record.
TEST_F(MidiInputTest, APortQueryThatFailsRaisesOnlyWithATextAndTheNextCallTriesAgain)
{
    constexpr mmsys::MMRESULT kNoTextCode = 0x0777;
    for (const mmsys::MMRESULT code : {mmsys::MMRESULT(mmsys::MMSYSERR_NODRIVER), kNoTextCode}) {
        SCOPED_TRACE(code);
        support::FreePortLists();
        support::ScriptFaults({{"midiInGetDevCapsA", code}});
        const bool hasText = code != kNoTextCode;
        if (hasText)
            EXPECT_EQ(Raised([] { MidiInput(); }), TextOf(code));
        else
            EXPECT_EQ(MidiInput()->FMidiResult.load(), code);
        mmsys::SetFaultHook(nullptr);
        TMidiInput* in = MidiInput();
        ASSERT_EQ(in->FDevices->Count(), 2);
        EXPECT_EQ(in->FSysExList.size(), 2u);
        EXPECT_EQ(in->FMidiResult.load(), hasText ? mmsys::MMSYSERR_NOERROR : code) << "made anew only after a raise";
        rec.Attach(in);
        const size_t before = rec.Pieces().size();
        in->Open(1);
        ASSERT_TRUE(backend->InjectSysEx(1, SysEx(10)));
        ASSERT_TRUE(rec.WaitPieces(before + 1)) << "the list receives";
        in->Close(1);
    }
}

TEST_F(MidiInputTest, ShortMessagesReachTheHandlerWithTheirBytesOnTheServiceThread)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(1);
    ASSERT_TRUE(backend->InjectShort(1, {0x90, 0x3C, 0x64}));
    ASSERT_TRUE(backend->InjectShort(1, {0xC0, 0x05}));
    ASSERT_TRUE(backend->InjectShort(1, {0xF8}));
    ASSERT_TRUE(rec.WaitShorts(3));
    const auto s = rec.Shorts();
    EXPECT_EQ(s[0].port, 1);
    EXPECT_EQ(s[0].status, 0x90);
    EXPECT_EQ(s[0].data1, 0x3C) << "the message's second byte";
    EXPECT_EQ(s[0].data2, 0x64) << "the message's third byte";
    EXPECT_EQ(s[1].status, 0xC0);
    EXPECT_EQ(s[1].data1, 0x05);
    EXPECT_EQ(s[1].data2, 0x00);
    EXPECT_EQ(s[2].status, 0xF8);
    EXPECT_NE(s[0].thread, std::this_thread::get_id());
    in->Close(1);
    EXPECT_EQ(in->CallbackErrorCount(), 0u);
}

// The callback finds its list through the port's record: a list of the caller's own gets its
// port's messages, and the process-wide list hears nothing of them.
TEST_F(MidiInputTest, AListOfItsOwnGetsItsPortsMessages)
{
    Recorder global;
    global.Attach(MidiInput());
    {
        TMidiInput own;
        rec.Attach(&own);
        own.Open(1);
        ASSERT_TRUE(backend->InjectShort(1, {0x90, 0x3C, 0x64}));
        ASSERT_TRUE(backend->InjectSysEx(1, {0xF0, 0x01, 0xF7}));
        ASSERT_TRUE(rec.WaitShorts(1));
        ASSERT_TRUE(rec.WaitPieces(1));
        EXPECT_EQ(rec.Shorts()[0].port, 1);
        EXPECT_EQ(rec.PieceBytes()[0], (Bytes {0xF0, 0x01, 0xF7}));
    }  // its destructor closes the port
    EXPECT_TRUE(global.Shorts().empty());
    EXPECT_TRUE(global.Pieces().empty());
    EXPECT_TRUE(backend->Calls("open-in").size() == backend->Calls("close-in").size());
}

TEST_F(MidiInputTest, WithoutAShortHandlerShortMessagesAreDroppedAndSysExStillArrives)
{
    TMidiInput* in = MidiInput();
    rec.AttachSysEx(in);
    in->Open(0);
    ASSERT_TRUE(backend->InjectShort(0, {0x90, 0x3C, 0x64}));
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10)));
    ASSERT_TRUE(rec.WaitPieces(1));
    in->Close(0);
    EXPECT_THAT(rec.PieceBytes(), testing::ElementsAre(SysEx(10)));
    EXPECT_EQ(in->CallbackErrorCount(), 0u);
    EXPECT_EQ(in->LastCallbackError(), "");
}

TEST_F(MidiInputTest, ATenByteSysExIsOneCallAtPositionZeroAndTheStreamIsEmptiedAfter)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10)));
    ASSERT_TRUE(rec.WaitPieces(1));
    Flush(in, 0);
    const auto p = rec.Pieces();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].port, 0);
    EXPECT_EQ(p[0].bytes, SysEx(10));
    EXPECT_EQ(p[0].position, 0);
    EXPECT_EQ(p[0].stream, in->FSysExList[0]->Stream.get());
    // The handler has returned: the stream is empty and the buffer is queued again.
    EXPECT_EQ(in->FSysExList[0]->Stream->Size(), 0);
    EXPECT_NE(in->FSysExList[0]->Header.dwFlags & mmsys::MHDR_INQUEUE, 0u);
    EXPECT_EQ(in->FSysExList[0]->Header.dwBytesRecorded, 0u);
    in->Close(0);
}

// However the service's input is cut into chunks, a message reaches the handler one buffer
// of at most 2048 bytes at a time, and only the piece that holds its end ends with F7.
TEST_F(MidiInputTest, SysExArrivesOneBufferAtATimeHoweverItComesIn)
{
    struct Case {
        const char* what;
        std::vector<Bytes> messages;
        size_t chunk;  // the backend hands the bytes on in chunks of this size (0: one chunk each)
        std::vector<size_t> pieces;
    };
    const std::vector<Case> cases = {
        {"5000 bytes in one chunk", {SysEx(5000)}, 0, {2048, 2048, 904}},
        {"5000 bytes in chunks of 300", {SysEx(5000)}, 300, {2048, 2048, 904}},
        {"5000 bytes byte by byte", {SysEx(5000)}, 1, {2048, 2048, 904}},
        {"exactly one buffer", {SysEx(2048)}, 0, {2048}},
        {"one byte more than a buffer", {SysEx(2049)}, 512, {2048, 1}},
        {"two messages in one chunk", {SysEx(3, 1), SysEx(6, 2)}, 9, {3, 6}},
        {"the shortest message", {Bytes{0xF0, 0xF7}}, 0, {2}},
    };
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes all;
        for (const auto& m : c.messages)
            all.insert(all.end(), m.begin(), m.end());
        const size_t step = c.chunk == 0 ? all.size() : c.chunk;
        if (c.chunk == 0) {
            for (const auto& m : c.messages)
                ASSERT_TRUE(backend->InjectSysEx(0, m));
        } else {
            for (size_t at = 0; at < all.size(); at += step)
                ASSERT_TRUE(backend->InjectSysEx(0, Bytes(all.begin() + static_cast<long>(at),
                                                          all.begin() + static_cast<long>(std::min(all.size(), at + step)))));
        }
        ASSERT_TRUE(rec.WaitPieces(seen + c.pieces.size()));
        Flush(in, 0);
        const auto got = rec.Pieces();
        ASSERT_EQ(got.size(), seen + c.pieces.size());
        Bytes joined;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const auto& p = got[seen + i];
            EXPECT_EQ(p.bytes.size(), c.pieces[i]) << "piece " << i;
            EXPECT_EQ(p.position, 0);
            joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
        }
        EXPECT_EQ(joined, all) << "every byte, in order";
        if (c.messages.size() == 1) {
            for (size_t i = 0; i + 1 < c.pieces.size(); ++i)
                EXPECT_NE(got[seen + i].bytes.back(), 0xF7) << "only the last piece ends the message";
            EXPECT_EQ(got.back().bytes.back(), 0xF7);
        }
        seen = got.size();
    }
    in->Close(0);
    EXPECT_EQ(in->CallbackErrorCount(), 0u);
}

TEST_F(MidiInputTest, WithoutASysExHandlerTheBytesAreDroppedAndTheBufferQueuedAgain)
{
    TMidiInput* in = MidiInput();
    rec.AttachShort(in);
    in->Open(0);
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(5000)));
    Flush(in, 0);
    const auto& r = *in->FSysExList[0];
    EXPECT_NE(r.Header.dwFlags & mmsys::MHDR_INQUEUE, 0u) << "queued again after the hand-back";
    EXPECT_EQ(r.Header.dwBytesRecorded, 0u);
    EXPECT_EQ(r.Stream->Size(), 0);
    in->Close(0);
    EXPECT_EQ(in->CallbackErrorCount(), 0u);
}

TEST_F(MidiInputTest, OpeningAnOpenPortAndClosingAClosedOneDoNothing)
{
    TMidiInput* in = MidiInput();
    const auto log = support::ScriptFaults({});
    in->Close(0);
    in->Open(0);
    void* handle = in->GetHandle(0);
    ASSERT_NE(handle, nullptr);
    in->Open(0);
    EXPECT_EQ(in->GetHandle(0), handle);
    in->Close(0);
    in->Close(0);
    EXPECT_EQ(in->GetHandle(0), nullptr);
    mmsys::SetFaultHook(nullptr);
    EXPECT_THAT(log->Calls(), testing::ElementsAre("midiInOpen", "midiInPrepareHeader", "midiInAddBuffer", "midiInStart",
                                            "midiInStop", "midiInReset", "midiInUnprepareHeader", "midiInClose"));
}

TEST_F(MidiInputTest, ClosingAPortWithAnEmptyBufferCallsNoHandler)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    in->Close(0);
    EXPECT_TRUE(rec.Pieces().empty());
    const auto& h = in->FSysExList[0]->Header;
    EXPECT_EQ(h.dwFlags & (mmsys::MHDR_INQUEUE | mmsys::MHDR_PREPARED), 0u) << "given back and unprepared";
    EXPECT_EQ(in->CallbackErrorCount(), 0u);
}

// Close resets the port while the buffer holds the beginning of a message: that piece is
// delivered, but the buffer is not queued again, so the close goes through.
TEST_F(MidiInputTest, ABufferHandedBackWhileThePortClosesIsDeliveredButNotQueuedAgain)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    ASSERT_TRUE(backend->InjectSysEx(0, {0xF0, 0x01, 0x02}));
    const auto log = support::ScriptFaults({});
    in->Close(0);  // everything accepted before the close is handled first
    mmsys::SetFaultHook(nullptr);
    EXPECT_THAT(log->Calls(), testing::ElementsAre("midiInStop", "midiInReset", "midiInUnprepareHeader", "midiInClose"))
        << "no prepare or add for the buffer that came back";
    EXPECT_EQ(in->GetHandle(0), nullptr);
    EXPECT_THAT(rec.PieceBytes(), testing::ElementsAre(Bytes{0xF0, 0x01, 0x02}));
    EXPECT_EQ(in->FSysExList[0]->Header.dwFlags & (mmsys::MHDR_INQUEUE | mmsys::MHDR_PREPARED), 0u);
    EXPECT_EQ(in->FSysExList[0]->Stream->Size(), 0);
    EXPECT_EQ(in->CallbackErrorCount(), 0u);
    EXPECT_EQ(backend->Calls("close-in").size(), 1u);
}

TEST_F(MidiInputTest, AfterCloseAndOpenThePortReceivesThroughTheSameRecord)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    const TSysExData* record = in->FSysExList[1].get();
    for (int round = 0; round < 3; ++round) {
        in->Open(1);
        ASSERT_TRUE(backend->InjectSysEx(1, SysEx(10, static_cast<uint8_t>(round))));
        ASSERT_TRUE(backend->InjectShort(1, {0x80, 0x3C, 0x00}));
        ASSERT_TRUE(rec.WaitPieces(static_cast<size_t>(round) + 1));
        ASSERT_TRUE(rec.WaitShorts(static_cast<size_t>(round) + 1));
        in->Close(1);
    }
    EXPECT_EQ(in->FSysExList[1].get(), record);
    const auto p = rec.Pieces();
    ASSERT_EQ(p.size(), 3u);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(p[static_cast<size_t>(round)].bytes, SysEx(10, static_cast<uint8_t>(round)));
        EXPECT_EQ(p[static_cast<size_t>(round)].stream, record->Stream.get());
    }
    EXPECT_EQ(backend->Calls("open-in").size(), 3u);
}

TEST_F(MidiInputTest, WithNoInputPortsTheListIsEmptyAndIndexesAreOutOfBounds)
{
    Use({});
    TMidiInput* in = MidiInput();
    EXPECT_EQ(in->FDevices->Count(), 0);
    EXPECT_TRUE(in->FSysExList.empty());
    EXPECT_EQ(Raised([&] { in->Open(0); }), "TMidiInput: Device index out of bounds! (0)");
    EXPECT_EQ(Raised([&] { in->Close(0); }), "TMidiInput: Device index out of bounds! (0)");
    EXPECT_EQ(Raised([&] { in->Open(-1); }), "TMidiInput: Device index out of bounds! (-1)");
    EXPECT_NO_THROW(in->CloseAll());
}

TEST_F(MidiInputTest, FailuresOfOpenAndCloseLeaveThePortAsTheyShould)
{
    TMidiInput* in = MidiInput();
    struct Case {
        const char* call;
        bool openAfterOpen;  // a failing step of Open leaves the port open (or closed)
    };
    for (const Case c : {Case{"midiInOpen", false}, Case{"midiInPrepareHeader", true}, Case{"midiInAddBuffer", true},
                         Case{"midiInStart", true}}) {
        SCOPED_TRACE(c.call);
        const std::string failing = c.call;
        support::ScriptFaults({{failing, mmsys::MMSYSERR_NOMEM}});
        EXPECT_EQ(Raised([&] { in->Open(0); }), TextOf(mmsys::MMSYSERR_NOMEM));
        mmsys::SetFaultHook(nullptr);
        EXPECT_EQ(in->GetHandle(0) != nullptr, c.openAfterOpen);
        EXPECT_NO_THROW(in->Close(0)) << "a half-opened port is released as usual";
        EXPECT_EQ(in->GetHandle(0), nullptr);
    }

    // A failing close step raises and leaves the port open; it closes afterwards.
    in->Open(0);
    support::ScriptFaults({{"midiInClose", mmsys::MMSYSERR_HANDLEBUSY}});
    EXPECT_THROW(in->Close(0), Exception);
    EXPECT_NE(in->GetHandle(0), nullptr);
    mmsys::SetFaultHook(nullptr);
    EXPECT_NO_THROW(in->Close(0));
    EXPECT_EQ(in->GetHandle(0), nullptr);
}

// The mended behaviour: a broken SysEx is dropped with its bytes, the buffer is queued again,
// and the next message arrives without closing the port.
TEST_F(MidiInputTest, AfterABrokenSysExTheNextOneArrives)
{
    struct Case {
        const char* what;
        std::function<void(VirtualBackend&)> broken;
    };
    const std::vector<Case> cases = {
        {"the system reports lost input mid-message",
         [](VirtualBackend& b) {
             b.InjectSysEx(0, {0xF0, 0x11, 0x12});
             b.InjectError(0, "input overrun");
             b.InjectSysEx(0, {0x13, 0x14, 0xF7});  // the rest of the broken message
         }},
        {"a new message begins before the last one ended",
         [](VirtualBackend& b) { b.InjectSysEx(0, {0xF0, 0x21, 0x22}); }},
        {"lost input after a whole buffer went out",
         [](VirtualBackend& b) {
             b.InjectSysEx(0, FullBufferHead(0x33));
             b.InjectSysEx(0, {0x34, 0x35});
             b.InjectError(0, "input overrun");
         }},
        // The next buffer holds none of the broken message's bytes yet: it still comes back.
        {"lost input right after a whole buffer went out",
         [](VirtualBackend& b) {
             b.InjectSysEx(0, FullBufferHead(0x36));
             b.InjectError(0, "input overrun");
         }},
        {"a new message begins right after a whole buffer went out",
         [](VirtualBackend& b) {
             b.InjectSysEx(0, FullBufferHead(0x37));
         }},
    };
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    rec.AttachErrors(in);
    in->Open(0);
    size_t seen = 0;
    unsigned dropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.broken(*backend);
        ASSERT_TRUE(backend->InjectShort(0, {0xB0, 0x07, 0x64}));
        ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10, 5)));
        ASSERT_TRUE(rec.WaitShorts(seen + 1)) << "short messages go on arriving";
        Flush(in, 0);
        const auto got = rec.PieceBytes();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), SysEx(10, 5)) << "the next message arrives whole";
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i].back() == 0xF7) {
                EXPECT_EQ(got[i], SysEx(10, 5)) << "no broken bytes delivered as a message";
            }
        }
        EXPECT_EQ(in->DroppedSysExCount(), ++dropped) << "the broken message is counted as dropped";
        seen = rec.Shorts().size();
    }
    in->Close(0);
    // Lost input also reaches OnInputError with the system's text, a message cut by the next
    // one does not.
    EXPECT_EQ(rec.Errors(), std::vector<std::string>(3, "input overrun"));
    EXPECT_EQ(in->CallbackErrorCount(), 3u);
}

// Input the system lost where no SysEx was in progress has no buffer to come back broken in,
// yet it may have been a whole message or the start of one: its text is an input-thread error.
TEST_F(MidiInputTest, InputLostBetweenMessagesIsAnErrorWithTheSystemsText)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    rec.AttachErrors(in);
    in->Open(0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10, 1)));
    ASSERT_TRUE(backend->InjectError(0, "input overrun: 3 events lost"));
    ASSERT_TRUE(backend->InjectSysEx(0, {0x13, 0x14, 0xF7}));  // the rest of a message whose start was lost
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10, 2)));
    ASSERT_TRUE(rec.WaitPieces(2));
    Flush(in, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(rec.PieceBytes(), testing::ElementsAre(SysEx(10, 1), SysEx(10, 2)))
        << "the port goes on receiving; the orphaned bytes are no message";
    EXPECT_EQ(in->DroppedSysExCount(), 0u) << "no SysEx was in progress to drop";
    EXPECT_EQ(in->CallbackErrorCount(), 1u);
    EXPECT_EQ(in->LastCallbackError(), "input overrun: 3 events lost");
    EXPECT_THAT(err, testing::HasSubstr("input overrun: 3 events lost"));
    EXPECT_THAT(rec.Errors(), testing::ElementsAre("input overrun: 3 events lost"));
    in->Close(0);
    in->OnInputError = nullptr;
}

// The port layer's own lines on standard error show what a client named itself as
// patchloft-cli shows it: control characters in a client's name (ESC, CR, LF, an OSC
// sequence, in either form) never reach the terminal as they are.
TEST_F(MidiInputTest, ItsLinesOnStandardErrorShowAClientsNameEscaped)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    struct Case {
        const char* what;
        std::string client;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"ESC", "evil\x1b[2J", "evil\\x1B[2J"},
        {"CR", "over\rwrite", "over\\rwrite"},
        {"LF", "two\nlines", "two\\nlines"},
        {"OSC", "t\x1b]0;title\x07", "t\\x1B]0;title\\x07"},
        {"OSC as C1", "t\xc2\x9d" "0;title\x1b\\", "t\\xC2\\x9D0;title\\x1B\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(backend->InjectError(0, "JACK: the port " + c.client + ":out is no longer connected"));
        Flush(in, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "MIDI input: JACK: the port " + c.shown + ":out is no longer connected\n");
    }
    in->Close(0);
    // The close that fails when the list is freed says so the same way.
    in->Open(1);
    const auto handle = static_cast<mmsys::HMIDIIN>(in->GetHandle(1));
    support::ScriptFaults({{"midiInClose", mmsys::CodeForText("JACK: cannot disconnect from evil\x1b]0;x\x07\r\n")}});
    testing::internal::CaptureStderr();
    support::FreePortLists();
    const std::string err = testing::internal::GetCapturedStderr();
    mmsys::SetFaultHook(nullptr);
    EXPECT_EQ(err, "TMidiInput: port 1 could not be closed: JACK: cannot disconnect from evil\\x1B]0;x\\x07\\r\\n\n");
    EXPECT_EQ(mmsys::midiInClose(handle), mmsys::MMSYSERR_NOERROR);
}

TEST_F(MidiInputTest, AFailingRequeueIsCaughtOnTheInputThreadAndKept)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    std::atomic<bool> fail {true};
    mmsys::SetFaultHook([&fail](const char* call) -> std::optional<mmsys::MMRESULT> {
        if (std::string(call) == "midiInAddBuffer" && fail)
            return mmsys::MMSYSERR_NOMEM;
        return std::nullopt;
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10)));
    ASSERT_TRUE(rec.WaitPieces(1)) << "the message is delivered before the re-queue";
    Flush(in, 0);  // short messages still arrive
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(in->CallbackErrorCount(), 1u);
    EXPECT_EQ(in->LastCallbackError(), TextOf(mmsys::MMSYSERR_NOMEM));
    EXPECT_EQ(in->FMidiResult.load(), mmsys::MMSYSERR_NOMEM);
    EXPECT_THAT(err, testing::HasSubstr(TextOf(mmsys::MMSYSERR_NOMEM)));
    // The port has no buffer now: a SysEx that comes is lost, and when the system also reports
    // it broken there is no buffer to hand back broken, yet its text still reaches the list.
    ASSERT_TRUE(backend->InjectSysEx(0, {0xF0, 0x01, 0x02}));
    ASSERT_TRUE(backend->InjectError(0, "input overrun"));
    Flush(in, 0);
    EXPECT_EQ(in->CallbackErrorCount(), 2u);
    EXPECT_EQ(in->LastCallbackError(), "input overrun");
    // It still closes cleanly.
    fail = false;
    EXPECT_NO_THROW(in->Close(0));
    EXPECT_EQ(in->GetHandle(0), nullptr);
    // And after a new open it receives again.
    in->Open(0);
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(12)));
    ASSERT_TRUE(rec.WaitPieces(2));
    in->Close(0);
    mmsys::SetFaultHook(nullptr);
}

TEST_F(MidiInputTest, HandlersThatRaiseAreCaughtAndTheBufferIsStillQueuedAgain)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    rec.FThrowSysEx = 2;
    rec.AttachErrors(in);
    in->Open(0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10, 1)));
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10, 2)));
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10, 3)));
    ASSERT_TRUE(rec.WaitPieces(3)) << "each raising call left the buffer queued";
    Flush(in, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(rec.PieceBytes(), testing::ElementsAre(SysEx(10, 1), SysEx(10, 2), SysEx(10, 3)));
    EXPECT_EQ(in->CallbackErrorCount(), 2u);
    EXPECT_EQ(in->LastCallbackError(), "SysEx handler broke");
    EXPECT_EQ(in->FSysExList[0]->Stream->Size(), 0) << "cleared also after a raising handler";
    // The same error twice is written once.
    size_t lines = 0;
    for (size_t at = err.find("SysEx handler broke"); at != std::string::npos; at = err.find("SysEx handler broke", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_THAT(rec.Errors(), testing::ElementsAre("SysEx handler broke", "SysEx handler broke"))
        << "the error event hears every error, repeats too";

    // An error event that raises itself stays on the input thread as well.
    in->OnInputError = [](const std::string&) { throw std::runtime_error("error event broke"); };
    rec.FThrowShort = true;
    ASSERT_TRUE(backend->InjectShort(0, {0x90, 0x40, 0x40}));
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(10, 4)));
    ASSERT_TRUE(rec.WaitPieces(4));
    EXPECT_EQ(in->LastCallbackError(), "short handler broke");
    EXPECT_EQ(in->CallbackErrorCount(), 3u);
    in->Close(0);
    in->OnInputError = nullptr;
}

// A sender keeps SysEx coming while the port is closed and opened again: every close goes
// through (the buffer handed back during it is not queued again) and nothing races.
TEST_F(MidiInputTest, ClosingWhileBuffersComeBackAlwaysGoesThrough)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    std::atomic<bool> stop {false};
    std::thread sender([&] {
        const Bytes m = SysEx(700);
        while (!stop) {
            for (size_t at = 0; at < m.size(); at += 100)
                backend->InjectSysEx(0, Bytes(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + 100)));
            backend->InjectShort(0, {0xFE});
        }
    });
    for (int round = 0; round < 200; ++round) {
        in->Open(0);
        if (round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_NO_THROW(in->Close(0)) << "round " << round;
    }
    stop = true;
    sender.join();
    EXPECT_EQ(in->CallbackErrorCount(), 0u) << in->LastCallbackError();
    for (const auto& p : rec.Pieces()) {
        ASSERT_FALSE(p.bytes.empty());
        EXPECT_EQ(p.bytes.front(), 0xF0) << "pieces begin a message; a message's rest without its start is dropped";
        EXPECT_LE(p.bytes.size(), 700u);
    }
}

TEST_F(MidiInputTest, FreeingTheListClosesThePortsStillOpen)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    in->Open(1);
    ASSERT_TRUE(backend->InjectSysEx(1, SysEx(3000)));
    ASSERT_TRUE(rec.WaitPieces(2));
    ASSERT_TRUE(backend->InjectSysEx(0, {0xF0, 0x01}));
    support::FreePortLists();
    const auto closes = backend->Calls("close-in");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].port, 0);
    EXPECT_EQ(closes[1].port, 1);
    // The beginning of a message in port 0's buffer was handed over while the port closed.
    const auto p = rec.Pieces();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].port, 0);
    EXPECT_EQ(p[2].bytes, (Bytes{0xF0, 0x01}));
    EXPECT_FALSE(backend->InjectSysEx(0, {0xF0, 0xF7})) << "the service holds no port";
    EXPECT_NE(MidiInput(), nullptr) << "a new list is made on the next call";
}

// A port the service refuses to close while the list is freed: the list says so and keeps the
// port's record alive, since the service may still hold its buffer.
TEST_F(MidiInputTest, APortThatCannotBeClosedWhenTheListIsFreedIsNamedAndItsRecordKept)
{
    TMidiInput* in = MidiInput();
    in->Open(1);
    const auto handle = static_cast<mmsys::HMIDIIN>(in->GetHandle(1));
    const TSysExData* record = in->FSysExList[1].get();
    support::ScriptFaults({{"midiInClose", mmsys::MMSYSERR_HANDLEBUSY}});
    testing::internal::CaptureStderr();
    support::FreePortLists();
    const std::string err = testing::internal::GetCapturedStderr();
    mmsys::SetFaultHook(nullptr);
    EXPECT_EQ(err, "TMidiInput: port 1 could not be closed: " + TextOf(mmsys::MMSYSERR_HANDLEBUSY) + "\n");
    // Still there (a freed record is a use after free under the address sanitizer).
    EXPECT_EQ(static_cast<const void*>(record->Header.lpData), static_cast<const void*>(record->Buffer));
    EXPECT_EQ(record->Header.dwBufferLength, TSysExData::kBufferSize);
    EXPECT_EQ(backend->Calls("close-in").size(), 0u);
    EXPECT_EQ(mmsys::midiInClose(handle), mmsys::MMSYSERR_NOERROR) << "the port itself is left as it was";
    EXPECT_EQ(backend->Calls("close-in").size(), 1u);
}

// A message still coming in while its port closes is cut where the buffer came back: the
// buffer is not queued again, so the rest of the message finds none and is dropped.
TEST_F(MidiInputTest, AMessageStillArrivingWhenThePortClosesIsCutAtTheBuffer)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    in->Open(0);
    ASSERT_TRUE(backend->InjectSysEx(0, SysEx(3000)));
    in->Close(0);
    const auto p = rec.PieceBytes();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0].size(), 2048u);
    if (p.size() == 2) {  // the input thread handled the message before the close began
        EXPECT_EQ(p[1].size(), 952u);
    } else {
        EXPECT_EQ(p.size(), 1u);
    }
    EXPECT_EQ(in->CallbackErrorCount(), 0u);
    EXPECT_EQ(in->FSysExList[0]->Header.dwFlags & (mmsys::MHDR_INQUEUE | mmsys::MHDR_PREPARED), 0u);
}

TEST_F(MidiInputTest, MessagesOtherThanDataAreIgnored)
{
    TMidiInput* in = MidiInput();
    rec.Attach(in);
    rec.AttachErrors(in);
    const auto port0 = reinterpret_cast<mmsys::DWORD_PTR>(in->FSysExList[0].get());
    const mmsys::DWORD_PTR noText = 0x643C90;  // neither a code with a text nor a message of ours
    struct Case {
        const char* what;
        mmsys::UINT message;
        mmsys::DWORD_PTR instance;
        mmsys::DWORD_PTR param1;
        const char* error;  // the one callback error it gives, or null for none
    };
    const Case cases[] = {
        {"MIM_OPEN", mmsys::MIM_OPEN, port0, noText, nullptr},
        {"MIM_CLOSE", mmsys::MIM_CLOSE, port0, noText, nullptr},
        {"a message the service never sends", 0x3C7u, port0, noText, nullptr},
        {"message 0", 0u, port0, noText, nullptr},
        {"MIM_ERROR with a code that has no text", mmsys::MIM_ERROR, port0, noText, nullptr},
        {"MIM_DATA without a record", mmsys::MIM_DATA, 0, noText, nullptr},
        {"MIM_ERROR with a text gives one callback error", mmsys::MIM_ERROR, port0, mmsys::CodeForText("input overrun"),
         "input overrun"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned before = in->CallbackErrorCount();
        MidiInCallback(nullptr, c.message, c.instance, c.param1, 0);
        EXPECT_EQ(in->CallbackErrorCount() - before, c.error == nullptr ? 0u : 1u);
        if (c.error != nullptr) {
            EXPECT_EQ(in->LastCallbackError(), c.error);
            EXPECT_THAT(rec.Errors(), testing::ElementsAre(c.error));
        }
    }
    EXPECT_TRUE(rec.Shorts().empty());
    EXPECT_TRUE(rec.Pieces().empty());
}

}  // namespace

// An input port's state machine on its own, against a connection of the test's: how SysEx
// bytes fill the queued buffers, what comes back broken, and closing while a buffer is out.
#include "InputPort.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using mmsys::InputPort;
using mmsys::Status;

namespace {

// Records the port's calls of the connection.
class FakeConnection final : public mmsys::InputConnection {
public:
    explicit FakeConnection(std::vector<std::string>& log) : FLog(log) {}
    Status Start() override { return Note("start"); }
    Status Stop() override { return Note("stop"); }
    Status Close() override
    {
        if (failClose)
            return Status::Fail("The port is stuck");
        return Note("close");
    }
    bool failClose = false;

private:
    Status Note(const char* op)
    {
        FLog.push_back(op);
        return Status::Ok();
    }
    std::vector<std::string>& FLog;
};

// What the port's callback was given: a buffer (with its bytes then) or a result code.
struct Handed {
    mmsys::UINT message;
    std::string bytes;  // MIM_LONGDATA / MIM_LONGERROR: the bytes recorded, as hex
    mmsys::DWORD_PTR code;     // MIM_ERROR: the code
    mmsys::MIDIHDR* header;
};

class InputPortTest : public testing::Test {
protected:
    void SetUp() override
    {
        port = std::make_unique<InputPort>([this](mmsys::UINT msg, mmsys::DWORD_PTR p1, mmsys::DWORD_PTR) {
            Handed h {msg, {}, 0, nullptr};
            if (msg == mmsys::MIM_LONGDATA || msg == mmsys::MIM_LONGERROR) {
                h.header = reinterpret_cast<mmsys::MIDIHDR*>(p1);
                h.bytes = support::Hex(reinterpret_cast<const uint8_t*>(h.header->lpData), h.header->dwBytesRecorded);
            } else {
                h.code = p1;
            }
            std::lock_guard lock(mutex);
            handed.push_back(h);
            arrived.notify_all();
        });
        auto c = std::make_unique<FakeConnection>(log);
        connection = c.get();
        port->Attach(nullptr, std::move(c));
        ASSERT_EQ(port->Start(), mmsys::MMSYSERR_NOERROR);
    }

    void TearDown() override
    {
        if (port) {
            port->Reset();
            port->Close();
        }
    }

    // Queues a new prepared buffer of `size` bytes.
    mmsys::MIDIHDR& Queue(mmsys::DWORD size)
    {
        auto& b = buffers.emplace_back();
        b.data.assign(size, '\0');
        b.header.lpData = b.data.data();
        b.header.dwBufferLength = size;
        EXPECT_EQ(port->Prepare(b.header), mmsys::MMSYSERR_NOERROR);
        EXPECT_EQ(port->AddBuffer(b.header), mmsys::MMSYSERR_NOERROR);
        return b.header;
    }

    void Feed(std::vector<uint8_t> bytes) { port->SysExBytes(bytes.data(), bytes.size()); }

    // Waits (a few seconds at most) until the callback has been called `n` times.
    std::vector<Handed> Await(size_t n)
    {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(5), [&] { return handed.size() >= n; });
        return {handed.begin(), handed.end()};
    }

    struct Buffer {
        std::vector<char> data;
        mmsys::MIDIHDR header {};
    };
    std::deque<Buffer> buffers;
    std::vector<std::string> log;
    FakeConnection* connection = nullptr;
    std::unique_ptr<InputPort> port;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Handed> handed;
};

TEST_F(InputPortTest, ChunksFillBuffersInTurnAndEachMessageEndsItsBuffer)
{
    Queue(4);
    Queue(4);
    Queue(4);
    Feed({0xF0, 0x01});
    Feed({0x02, 0x03, 0x04});
    Feed({0x05, 0xF7, 0xF0, 0x7E, 0xF7});
    const auto got = Await(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, "F0 01 02 03");
    EXPECT_EQ(got[1].bytes, "04 05 F7") << "a buffer that is not full goes back at F7";
    EXPECT_EQ(got[2].bytes, "F0 7E F7");
    for (const auto& h : got) {
        EXPECT_EQ(h.message, static_cast<mmsys::UINT>(mmsys::MIM_LONGDATA));
        EXPECT_EQ(h.header->dwFlags & (mmsys::MHDR_DONE | mmsys::MHDR_INQUEUE), mmsys::MHDR_DONE);
    }
}

TEST_F(InputPortTest, AFullBufferThenF7GivesTheF7ABufferOfItsOwn)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        std::vector<std::string> expected;
    } cases[] = {
        {"exactly full at F7", {0xF0, 0x01, 0x02, 0xF7}, {"F0 01 02 F7"}},
        {"full, then F7", {0xF0, 0x01, 0x02, 0x03, 0xF7}, {"F0 01 02 03", "F7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Queue(4);
        Queue(4);
        Feed(c.message);
        const auto got = Await(c.expected.size());
        ASSERT_GE(got.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(got[i].bytes, c.expected[i]);
        // What is left queued comes back (empty) before Reset returns.
        ASSERT_EQ(port->Reset(), mmsys::MMSYSERR_NOERROR);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(handed.size(), 2u);
            handed.clear();
        }
        ASSERT_EQ(port->Start(), mmsys::MMSYSERR_NOERROR);
    }
}

TEST_F(InputPortTest, OverrunsBreakTheMessageInProgressAndAlwaysReachTheCallbackAsACode)
{
    Queue(16);
    Queue(16);
    Queue(16);
    Feed({0xF0, 0x01, 0x02});
    port->InputError("input overrun");          // within a SysEx: its buffer goes back broken, then the text
    Feed({0x03, 0xF7});                          // the rest of the broken message: dropped
    port->InputError("input overrun");          // outside a SysEx: the text alone
    Feed({0xF0, 0x10, 0xF0, 0x20, 0xF7});       // a new F0 before F7 breaks the first
    const auto got = Await(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].message, static_cast<mmsys::UINT>(mmsys::MIM_LONGERROR));
    EXPECT_EQ(got[0].bytes, "F0 01 02");
    for (const size_t i : {size_t{1}, size_t{2}}) {
        EXPECT_EQ(got[i].message, static_cast<mmsys::UINT>(mmsys::MIM_ERROR)) << i;
        EXPECT_EQ(support::TextOf(static_cast<mmsys::MMRESULT>(got[i].code)), "input overrun") << i;
    }
    EXPECT_EQ(got[3].message, static_cast<mmsys::UINT>(mmsys::MIM_LONGERROR));
    EXPECT_EQ(got[3].bytes, "F0 10");
    EXPECT_EQ(got[4].message, static_cast<mmsys::UINT>(mmsys::MIM_LONGDATA));
    EXPECT_EQ(got[4].bytes, "F0 20 F7");
}

TEST_F(InputPortTest, BytesWithoutABufferAreLostAndTheNextMessageArrivesWhole)
{
    Feed({0xF0, 0x01, 0xF7});  // nothing queued
    uint8_t note[3] = {0x90, 0x40, 0x7F};
    port->ShortMessage(note, 3);  // handled after the SysEx: the queue is in order
    ASSERT_EQ(Await(1).size(), 1u);
    Queue(8);
    Feed({0xF0, 0x02, 0xF7});
    const auto got = Await(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].bytes, "F0 02 F7");
}

TEST_F(InputPortTest, NothingArrivesBeforeStartOrAfterStop)
{
    ASSERT_EQ(port->Stop(), mmsys::MMSYSERR_NOERROR);
    Queue(8);
    Feed({0xF0, 0x01, 0xF7});
    uint8_t note[3] = {0x90, 0x40, 0x7F};
    port->ShortMessage(note, 3);
    ASSERT_EQ(port->Start(), mmsys::MMSYSERR_NOERROR);
    port->ShortMessage(note, 3);
    const auto got = Await(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, static_cast<mmsys::UINT>(mmsys::MIM_DATA));
    EXPECT_EQ(got[0].code, 0x7F4090u);
    EXPECT_EQ(log, (std::vector<std::string> {"start", "stop", "start"}));
}

TEST_F(InputPortTest, CloseWhileABufferIsOutIsRefusedUntilAResetHandsItBack)
{
    mmsys::MIDIHDR& header = Queue(8);
    Feed({0xF0, 0x01});  // a message in progress in the queued buffer
    EXPECT_EQ(port->Close(), mmsys::MIDIERR_STILLPLAYING);
    EXPECT_EQ(port->Unprepare(header), mmsys::MIDIERR_STILLPLAYING);
    EXPECT_EQ(port->AddBuffer(header), mmsys::MIDIERR_STILLPLAYING);

    ASSERT_EQ(port->Reset(), mmsys::MMSYSERR_NOERROR);
    // Reset returns after the buffer came back, with what it held.
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].message, static_cast<mmsys::UINT>(mmsys::MIM_LONGDATA));
        EXPECT_EQ(handed[0].bytes, "F0 01");
    }
    connection->failClose = true;
    EXPECT_GE(port->Close(), mmsys::MMSYSERR_DYNAMIC_BASE) << "a failing close leaves the port open";
    EXPECT_EQ(port->Prepare(header), mmsys::MMSYSERR_NOERROR);
    connection->failClose = false;
    ASSERT_EQ(port->Close(), mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(log.back(), "close");
    for (const mmsys::MMRESULT r :
         {port->Prepare(header), port->AddBuffer(header), port->Start(), port->Stop(), port->Reset(), port->Close()})
        EXPECT_EQ(r, mmsys::MMSYSERR_INVALHANDLE);
    port.reset();
}

TEST_F(InputPortTest, AResetFromWithinTheCallbackHandsBackAtOnce)
{
    mmsys::MMRESULT fromCallback = 99;
    std::unique_ptr<InputPort> inner;
    inner = std::make_unique<InputPort>([&](mmsys::UINT msg, mmsys::DWORD_PTR, mmsys::DWORD_PTR) {
        if (msg == mmsys::MIM_DATA) {
            fromCallback = inner->Reset();
            EXPECT_EQ(inner->Close(), mmsys::MMSYSERR_HANDLEBUSY);
        }
    });
    inner->Attach(nullptr, std::make_unique<FakeConnection>(log));
    ASSERT_EQ(inner->Start(), mmsys::MMSYSERR_NOERROR);
    Buffer b;
    b.data.assign(4, '\0');
    b.header.lpData = b.data.data();
    b.header.dwBufferLength = 4;
    ASSERT_EQ(inner->Prepare(b.header), mmsys::MMSYSERR_NOERROR);
    ASSERT_EQ(inner->AddBuffer(b.header), mmsys::MMSYSERR_NOERROR);
    uint8_t note[3] = {0x90, 0x40, 0x7F};
    inner->ShortMessage(note, 3);
    ASSERT_EQ(inner->Reset(), mmsys::MMSYSERR_NOERROR);  // after the callback's own
    EXPECT_EQ(fromCallback, mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(b.header.dwFlags & mmsys::MHDR_INQUEUE, 0u);
    EXPECT_EQ(inner->Close(), mmsys::MMSYSERR_NOERROR);
}

// A callback still running when the port closes may call the port: the close ends the thread
// without holding what that call needs, and the call is told the port is closed.
TEST_F(InputPortTest, ACallbackThatCallsThePortWhileItClosesIsToldItIsClosed)
{
    std::atomic<bool> inCallback {false};
    std::atomic<mmsys::MMRESULT> fromCallback {mmsys::MMSYSERR_ERROR};
    std::unique_ptr<InputPort> inner;
    inner = std::make_unique<InputPort>([&](mmsys::UINT msg, mmsys::DWORD_PTR, mmsys::DWORD_PTR) {
        if (msg != mmsys::MIM_DATA)
            return;
        inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fromCallback = inner->Stop();
    });
    inner->Attach(nullptr, std::make_unique<FakeConnection>(log));
    ASSERT_EQ(inner->Start(), mmsys::MMSYSERR_NOERROR);
    uint8_t note[3] = {0x90, 0x40, 0x7F};
    inner->ShortMessage(note, 3);
    while (!inCallback)
        std::this_thread::yield();
    EXPECT_EQ(inner->Close(), mmsys::MMSYSERR_NOERROR);  // returns once the callback is done
    EXPECT_TRUE(fromCallback == mmsys::MMSYSERR_INVALHANDLE || fromCallback == mmsys::MMSYSERR_NOERROR) << fromCallback;
}

}  // namespace

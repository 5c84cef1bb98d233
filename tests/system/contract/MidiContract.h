// The contract every real MIDI system keeps through the MIDI service, written once and run by
// each backend's tests: the ALSA sequencer (inside the test kernel), JACK on jackd2 and on
// PipeWire.
//
// A backend's tests provide a world and instantiate the suite with it:
//
//   struct MyWorld {
//       void SetUp();                       // server, backend, peers; gtest assertions allowed
//       void TearDown();
//       std::string ReceiverPort();         // an output port of the service whose bytes we read
//       bool WaitReceived(size_t bytes, std::chrono::milliseconds timeout);
//       std::vector<uint8_t> Received();    // every byte that reached it, in order
//       std::string SenderPort();           // an input port of the service that Send feeds
//       void Send(const std::vector<uint8_t>& message);  // one whole message, at once
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, MidiContract, MyWorld);
#pragma once

#include "ConnectionProbe.h"
#include "MmSystem.h"
#include "ServicePorts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace patchloft::test {

template <typename World>
class MidiContract : public testing::Test {
protected:
    void SetUp() override { FWorld.SetUp(); }
    void TearDown() override { FWorld.TearDown(); }
    World FWorld;
};

TYPED_TEST_SUITE_P(MidiContract);

}  // namespace patchloft::test

namespace patchloft::test {
namespace contract {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// An input port of the service with one 2048-byte buffer, queued again after each hand-back
// as the port layer does; records short messages and the bytes of the buffers.
class Recorder {
public:
    ~Recorder() { Close(); }
    mmsys::MMRESULT Open(mmsys::UINT index)
    {
        if (mmsys::MMRESULT r = mmsys::midiInOpen(&FHandle, index, reinterpret_cast<mmsys::DWORD_PTR>(&Proc),
                                    reinterpret_cast<mmsys::DWORD_PTR>(this), mmsys::CALLBACK_FUNCTION))
            return r;
        FHeader.lpData = FBuffer;
        FHeader.dwBufferLength = sizeof FBuffer;
        if (mmsys::MMRESULT r = mmsys::midiInPrepareHeader(FHandle, &FHeader, sizeof FHeader))
            return r;
        if (mmsys::MMRESULT r = mmsys::midiInAddBuffer(FHandle, &FHeader, sizeof FHeader))
            return r;
        return mmsys::midiInStart(FHandle);
    }
    void Close()
    {
        if (FHandle == nullptr)
            return;
        {
            std::lock_guard lock(FMutex);
            FClosing = true;
        }
        mmsys::midiInReset(FHandle);
        mmsys::midiInUnprepareHeader(FHandle, &FHeader, sizeof FHeader);
        mmsys::midiInClose(FHandle);
        FHandle = nullptr;
    }
    // Waits until `shorts` short messages and `sysex` SysEx (buffers ending in F7) are in.
    bool WaitFor(size_t shorts, size_t sysex, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, timeout, [&] { return FShorts.size() >= shorts && FEnded >= sysex; });
    }
    std::vector<mmsys::DWORD> Shorts()
    {
        std::lock_guard lock(FMutex);
        return FShorts;
    }
    // The SysEx bytes of every MIM_LONGDATA buffer, joined and cut after each F7.
    std::vector<Bytes> SysEx()
    {
        std::lock_guard lock(FMutex);
        return support::CutAtF7(FLong);
    }
    size_t Errors()
    {
        std::lock_guard lock(FMutex);
        return FErrors;
    }
    // Waits until the open port receives what `send` sends (probe note offs, see
    // support::WaitCarries), then forgets the short messages.
    bool WaitCarries(const std::function<void(const Bytes&)>& send)
    {
        const bool carried = support::WaitCarries(
            [&](uint8_t n) { send({0x8F, n, 0x00}); },
            [this](uint8_t n, std::chrono::milliseconds within) {
                std::unique_lock lock(FMutex);
                return FChanged.wait_for(lock, within, [&] {
                    return !FShorts.empty() && (FShorts.back() & 0xFFFFu) == (0x8Fu | (static_cast<unsigned>(n) << 8));
                });
            });
        std::lock_guard lock(FMutex);
        FShorts.clear();
        return carried;
    }

private:
    static void Proc(mmsys::HMIDIIN h, mmsys::UINT msg, mmsys::DWORD_PTR instance, mmsys::DWORD_PTR p1,
                     mmsys::DWORD_PTR)
    {
        auto* self = reinterpret_cast<Recorder*>(instance);
        bool requeue = false;
        {
            std::lock_guard lock(self->FMutex);
            if (msg == mmsys::MIM_DATA) {
                self->FShorts.push_back(static_cast<mmsys::DWORD>(p1));
            } else if (msg == mmsys::MIM_LONGDATA || msg == mmsys::MIM_LONGERROR) {
                auto* hdr = reinterpret_cast<mmsys::MIDIHDR*>(p1);
                if (msg == mmsys::MIM_LONGERROR)
                    ++self->FErrors;
                else
                    self->FLong.insert(self->FLong.end(), hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
                if (hdr->dwBytesRecorded > 0 && static_cast<uint8_t>(hdr->lpData[hdr->dwBytesRecorded - 1]) == 0xF7)
                    ++self->FEnded;
                requeue = !self->FClosing && hdr->dwBytesRecorded > 0;
            } else if (msg == mmsys::MIM_ERROR) {
                ++self->FErrors;
            }
        }
        self->FChanged.notify_all();
        if (requeue) {
            auto* hdr = reinterpret_cast<mmsys::MIDIHDR*>(p1);
            hdr->dwBytesRecorded = 0;
            mmsys::midiInPrepareHeader(h, hdr, sizeof *hdr);
            mmsys::midiInAddBuffer(h, hdr, sizeof *hdr);
        }
    }

    mmsys::HMIDIIN FHandle = nullptr;
    mmsys::MIDIHDR FHeader{};
    char FBuffer[2048] = {};
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<mmsys::DWORD> FShorts;
    Bytes FLong;
    size_t FEnded = 0;
    size_t FErrors = 0;
    bool FClosing = false;
};

// Opens the world's receiving port; null (with a failure) when it is not listed or refuses.
template <typename World> mmsys::HMIDIOUT OpenOutput(World& world)
{
    const auto index = ListedOutput(world.ReceiverPort());
    EXPECT_TRUE(index.has_value()) << world.ReceiverPort() << " is not listed";
    mmsys::HMIDIOUT h = nullptr;
    if (index) {
        const mmsys::MMRESULT r = mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL);
        EXPECT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
    }
    return h;
}

}  // namespace contract

using namespace std::chrono_literals;

TYPED_TEST_P(MidiContract, ShortMessagesArriveByteForByteInOrder)
{
    if (this->IsSkipped() || this->HasFatalFailure())
        return;
    mmsys::HMIDIOUT h = contract::OpenOutput(this->FWorld);
    ASSERT_NE(h, nullptr);
    // Each status differs from the one before: no running status can shorten the stream.
    const std::vector<contract::Bytes> messages = {{0x90, 0x3C, 0x64}, {0x81, 0x3C, 0x40}, {0xC4, 0x05},
                                         {0xE6, 0x00, 0x40}, {0xF8},             {0xB0, 0x40, 0x00}};
    contract::Bytes expected;
    for (const auto& m : messages) {
        const mmsys::DWORD packed = m[0] | (m.size() > 1 ? m[1] << 8 : 0) | (m.size() > 2 ? m[2] << 16 : 0);
        ASSERT_EQ(mmsys::midiOutShortMsg(h, packed), mmsys::MMSYSERR_NOERROR);
        expected.insert(expected.end(), m.begin(), m.end());
    }
    ASSERT_TRUE(this->FWorld.WaitReceived(expected.size(), 5s)) << this->FWorld.Received().size() << " bytes";
    EXPECT_EQ(this->FWorld.Received(), expected);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TYPED_TEST_P(MidiContract, SysExOfEverySizeArrivesWholeAmongShortMessages)
{
    if (this->IsSkipped() || this->HasFatalFailure())
        return;
    mmsys::HMIDIOUT h = contract::OpenOutput(this->FWorld);
    ASSERT_NE(h, nullptr);
    contract::Bytes expected;
    const contract::Bytes note{0x90, 0x3C, 0x40};
    // Around the largest JACK event of both servers: one event or pieces, never lost.
    for (const size_t n : {size_t{2}, size_t{10}, size_t{5000}, size_t{32736}}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(mmsys::midiOutShortMsg(h, 0x00403C90), mmsys::MMSYSERR_NOERROR);
        contract::Bytes m = support::SysEx(n, static_cast<uint8_t>(n));
        expected.insert(expected.end(), note.begin(), note.end());
        expected.insert(expected.end(), m.begin(), m.end());
        const mmsys::MMRESULT r = SendLong(h, m);
        ASSERT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
    }
    ASSERT_TRUE(this->FWorld.WaitReceived(expected.size(), 10s)) << this->FWorld.Received().size() << " bytes";
    EXPECT_TRUE(this->FWorld.Received() == expected) << "the bytes arrived changed";
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TYPED_TEST_P(MidiContract, ManySysExBackToBackAllArriveInOrder)
{
    if (this->IsSkipped() || this->HasFatalFailure())
        return;
    mmsys::HMIDIOUT h = contract::OpenOutput(this->FWorld);
    ASSERT_NE(h, nullptr);
    contract::Bytes expected;
    for (unsigned i = 0; i < 200; ++i) {
        contract::Bytes m = support::SysEx(40, static_cast<uint8_t>(i));
        m[1] = static_cast<uint8_t>(i & 0x7F);
        expected.insert(expected.end(), m.begin(), m.end());
        ASSERT_EQ(SendLong(h, m), mmsys::MMSYSERR_NOERROR) << "message " << i;
    }
    ASSERT_TRUE(this->FWorld.WaitReceived(expected.size(), 10s)) << this->FWorld.Received().size() << " bytes";
    EXPECT_TRUE(this->FWorld.Received() == expected) << "the bytes arrived changed";
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

TYPED_TEST_P(MidiContract, ReceivedSysExAndShortMessagesComeBackWhole)
{
    if (this->IsSkipped() || this->HasFatalFailure())
        return;
    const auto index = ListedInput(this->FWorld.SenderPort());
    ASSERT_TRUE(index.has_value()) << this->FWorld.SenderPort() << " is not listed";
    contract::Recorder rec;
    const mmsys::MMRESULT r = rec.Open(*index);
    ASSERT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
    ASSERT_TRUE(rec.WaitCarries([this](const contract::Bytes& m) { this->FWorld.Send(m); }))
        << "nothing sent from " << this->FWorld.SenderPort() << " reached the port";
    const contract::Bytes small = support::SysEx(10, 1);
    const contract::Bytes large = support::SysEx(5000, 2);  // more than one buffer of 2048
    this->FWorld.Send(small);
    this->FWorld.Send({0x90, 0x3C, 0x64});
    this->FWorld.Send(large);
    ASSERT_TRUE(rec.WaitFor(1, 2, 10s)) << rec.Shorts().size() << " short, " << rec.SysEx().size() << " SysEx, "
                                        << rec.Errors() << " errors";
    EXPECT_EQ(rec.Shorts(), std::vector<mmsys::DWORD>{0x00643C90});
    const auto sysex = rec.SysEx();
    ASSERT_EQ(sysex.size(), 2u);
    EXPECT_EQ(sysex[0], small);
    EXPECT_TRUE(sysex[1] == large) << "the 5000-byte SysEx arrived changed";
    EXPECT_EQ(rec.Errors(), 0u);
    rec.Close();
}

REGISTER_TYPED_TEST_SUITE_P(MidiContract, ShortMessagesArriveByteForByteInOrder,
                            SysExOfEverySizeArrivesWholeAmongShortMessages, ManySysExBackToBackAllArriveInOrder,
                            ReceivedSysExAndShortMessagesComeBackWhole);

}  // namespace patchloft::test

// The monitor: one output port that prints what it is sent, with what its annotator says.
#include "Backend.h"
#include "MmSystem.h"
#include "backends/monitor/MonitorBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using MakeMonitor = std::function<std::shared_ptr<mmsys::Backend>(std::FILE*)>;

// What a monitor made by `make` prints while `use` works on its open port.
std::string PrintedBy(const MakeMonitor& make, const std::function<void(mmsys::HMIDIOUT)>& use)
{
    char* text = nullptr;
    size_t size = 0;
    // The stream keeps text and size up to date only on a flush or close, so neither may be read
    // before the fclose below.
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_NE(out, nullptr);
    // The monitor is the sole backend, which makes it device 0 for the open below.
    mmsys::SetBackends({make(out)});
    EXPECT_EQ(mmsys::midiOutGetNumDevs(), 1u);
    mmsys::HMIDIOUT h = nullptr;
    EXPECT_EQ(mmsys::midiOutOpen(&h, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    use(h);
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
    std::fclose(out);
    // Copied by length, then the buffer is freed here, as open_memstream leaves it to the caller.
    const std::string printed(text, size);
    std::free(text);
    mmsys::SetBackends({});
    return printed;
}

// A short message packs its first byte lowest: 0x7F3C90 goes out as 90 3C 7F.
void SendNote(mmsys::HMIDIOUT h) { EXPECT_EQ(mmsys::midiOutShortMsg(h, 0x7F3C90), mmsys::MMSYSERR_NOERROR); }

}  // namespace

TEST(Monitor, PrintsEachMessageWithWhatTheAnnotatorSays)
{
    // The annotator says something of long messages only.
    const auto make = [](std::FILE* out) {
        return mmsys::CreateMonitorBackend(out, [](const uint8_t* bytes, size_t count) {
            // The 14-byte SysEx ends in 0xF7, so it gets "long, ends 247"; the three-byte note
            // gets an empty string, and its line must then end right after the bytes.
            return count > 3 ? "long, ends " + std::to_string(bytes[count - 1]) : std::string();
        });
    };
    // A failed ASSERT in here leaves only this lambda: PrintedBy still closes the port and returns
    // what was printed.
    const std::string printed = PrintedBy(make, [](mmsys::HMIDIOUT h) {
        mmsys::MIDIOUTCAPSA caps {};
        ASSERT_EQ(mmsys::midiOutGetDevCapsA(0, &caps, sizeof caps), mmsys::MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, "Patchloft Monitor");
        EXPECT_EQ(mmsys::midiInGetNumDevs(), 0u);
        const uint8_t bcl[] = {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, '$', 'e', 'n', 'd', 0xF7};
        mmsys::MIDIHDR hdr {};
        hdr.lpData = reinterpret_cast<mmsys::LPSTR>(const_cast<uint8_t*>(bcl));
        hdr.dwBufferLength = sizeof bcl;
        ASSERT_EQ(mmsys::midiOutPrepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
        ASSERT_EQ(mmsys::midiOutLongMsg(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
        // Nothing waits between the send and this call, so it also checks that the buffer is free
        // again once midiOutLongMsg has returned.
        ASSERT_EQ(mmsys::midiOutUnprepareHeader(h, &hdr, sizeof hdr), mmsys::MMSYSERR_NOERROR);
        SendNote(h);
    });
    EXPECT_NE(printed.find("14 bytes  F0 00 20 32 7F 7F 20 00 02 24 65 6E 64 F7  long, ends 247\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("3 bytes  90 3C 7F\n"), std::string::npos) << printed;
}

TEST(Monitor, TakesTheAnnotatorSetForMonitorsWithoutOne)
{
    const MakeMonitor plain = [](std::FILE* out) { return mmsys::CreateMonitorBackend(out); };
    // This setting outlives the monitors made below, so it is still in force when the one with its
    // own annotator is tried, and has to be cleared at the end.
    mmsys::SetMonitorAnnotator([](const uint8_t*, size_t) { return std::string("said"); });
    EXPECT_THAT(PrintedBy(plain, SendNote), testing::EndsWith("3 bytes  90 3C 7F  said\n"));
    const MakeMonitor own = [](std::FILE* out) {
        return mmsys::CreateMonitorBackend(out, [](const uint8_t*, size_t) { return std::string("own"); });
    };
    EXPECT_THAT(PrintedBy(own, SendNote), testing::EndsWith("3 bytes  90 3C 7F  own\n"))
        << "a monitor's own annotator comes first";
    mmsys::SetMonitorAnnotator(nullptr);
    EXPECT_THAT(PrintedBy(plain, SendNote), testing::EndsWith("3 bytes  90 3C 7F\n"));
}

// Whatever an annotator says (the text that came with a message) stays on the message's line
// and acts on no terminal.
TEST(Monitor, EscapesWhatTheAnnotatorSays)
{
    const MakeMonitor hostile = [](std::FILE* out) {
        return mmsys::CreateMonitorBackend(out, [](const uint8_t*, size_t) {
            // The literal is split after \x9B because a hex escape would otherwise take in the 2
            // as well. C2 9B is the UTF-8 form of the control character U+009B, which some
            // terminals take like ESC [; the last 9B is a lone byte, not valid UTF-8.
            return std::string("a\tb\x1B]0;owned\x07\r\nc \xC2\x9B" "2J \x9B");
        });
    };
    EXPECT_THAT(PrintedBy(hostile, SendNote),
                testing::EndsWith("3 bytes  90 3C 7F  a\\tb\\x1B]0;owned\\x07\\r\\nc \\xC2\\x9B2J \\x9B\n"));
}

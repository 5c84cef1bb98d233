#include "Backend.h"
#include "MmSystem.h"
#include "backends/monitor/MonitorBackend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(Monitor, PrintsEachMessageWithItsBclLine)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    mmsys::SetBackends({mmsys::CreateMonitorBackend(out)});
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    MIDIOUTCAPSA caps {};
    ASSERT_EQ(midiOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Patchloft Monitor");
    EXPECT_EQ(midiInGetNumDevs(), 0u);

    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    const uint8_t bcl[] = {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, '$', 'e', 'n', 'd', 0xF7};
    MIDIHDR hdr {};
    hdr.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(bcl));
    hdr.dwBufferLength = sizeof bcl;
    ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(h, 0x7F3C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    mmsys::SetBackends({});

    EXPECT_NE(printed.find("14 bytes  F0 00 20 32 7F 7F 20 00 02 24 65 6E 64 F7  BCL 2: $end\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("3 bytes  90 3C 7F\n"), std::string::npos) << printed;
}

TEST(Monitor, BclLineOfRejectsWhatIsNotABclMessage)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool bcl;
    };
    const std::vector<Case> cases = {
        {{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x01, 0x00, 'x', 0xF7}, true},
        {{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x01, 0x00, 0xF7}, true},  // empty line
        {{0xF0, 0x00, 0x20, 0x33, 0x7F, 0x7F, 0x20, 0x01, 0x00, 'x', 0xF7}, false},
        {{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x21, 0x01, 0x00, 'x', 0xF7}, false},
        {{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x01, 0x00, 'x'}, false},
        {{0xF0, 0xF7}, false},
    };
    for (const auto& c : cases) {
        int index = -1;
        std::string line;
        EXPECT_EQ(mmsys::BclLineOf(c.bytes.data(), c.bytes.size(), index, line), c.bcl);
        if (c.bcl) {
            EXPECT_EQ(index, 128);
        }
    }
}

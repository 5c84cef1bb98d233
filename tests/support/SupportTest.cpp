// The shared test helpers do what the tests rely on: a folder goes with its object, a fault
// script answers only the call it names, the recording sink keeps the order.
#include "MemoryStream.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using testing::ElementsAre;

TEST(TempDir, IsOneOfItsOwnAndGoesWithEverythingInIt)
{
    std::filesystem::path kept;
    {
        const support::TempDir a("patchloft-support");
        const support::TempDir b("patchloft-support");
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_THAT(a.Path().filename().string(), testing::StartsWith("patchloft-support-"));
        // Write opens the file and makes no folders, so the folders must be there first.
        std::filesystem::create_directories(a.Path() / "deep" / "er");
        const auto file = a.Write("deep/er/x.syx", support::Bytes {0xF0, 0xF7});
        EXPECT_EQ(support::TempDir::Read(file), (support::Bytes {0xF0, 0xF7}));
        EXPECT_EQ(a / "y.syx", (a.Path() / "y.syx").string());
        kept = a.Path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(SysEx, MakersGiveWhatTheySay)
{
    // Byte i is (7 * i + 1) % 128: 8, 15 and 22 for i = 1 to 3, with F0 and F7 put over the two
    // ends.
    EXPECT_EQ(support::SysEx(5, 1), (support::Bytes {0xF0, 0x08, 0x0F, 0x16, 0xF7}));
    EXPECT_EQ(support::Joined({{0xF0}, {}, {0x01, 0xF7}}), (support::Bytes {0xF0, 0x01, 0xF7}));
    EXPECT_EQ(support::CutAtF7({0xF0, 0x01, 0xF7, 0xF0, 0xF7, 0xF0, 0x02}),
              (std::vector<support::Bytes> {{0xF0, 0x01, 0xF7}, {0xF0, 0xF7}}))
        << "what follows the last F7 is left out";
    EXPECT_TRUE(support::CutAtF7({}).empty());
    EXPECT_TRUE(support::ValidUtf8("Port \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"));
    // In turn: a two-byte character cut short, a three-byte one cut after its second byte, a
    // continuation byte with no lead, and a lead byte that no length fits.
    for (const char* cut : {"\xC3", "a\xE2\x82", "\x80", "\xF8\x80\x80\x80\x80"})
        EXPECT_FALSE(support::ValidUtf8(cut)) << support::Hex(reinterpret_cast<const uint8_t*>(cut), std::strlen(cut));
    TMemoryStream s;
    const uint8_t three[] = {0xF0, 0x7E, 0xF7};
    s.Write(three, 3);
    // BytesOf takes the memory from its start to Size, so the stream need not be rewound after the
    // write.
    EXPECT_EQ(support::BytesOf(s), (support::Bytes {0xF0, 0x7E, 0xF7})) << "whatever the position";
    EXPECT_EQ(support::Hex(support::BytesOf(s)), "F0 7E F7");
}

TEST(FaultScripts, AnswerOnlyTheCallTheyNameAndLogEveryCall)
{
    EXPECT_EQ(support::TextOf(mmsys::MMRESULT {0x0777}), "(none)");
    EXPECT_NE(support::TextOf(mmsys::MMSYSERR_NOMEM), "(none)");

    const auto log = support::ScriptFaults({{"midiOutReset", mmsys::MMSYSERR_NOMEM}});
    // The handle is null too, yet the scripted code comes back: the hook is asked before the
    // handle is checked.
    EXPECT_EQ(mmsys::midiOutReset(nullptr), mmsys::MMSYSERR_NOMEM);
    EXPECT_EQ(mmsys::midiOutClose(nullptr), mmsys::MMSYSERR_INVALHANDLE) << "went through to the service";
    EXPECT_THAT(log->Calls(), ElementsAre("midiOutReset", "midiOutClose"));

    // This hook takes the place of the first, so log gets no more entries and nth starts its own
    // count.
    const auto nth = support::FailNthCall("midiOutReset", 2, mmsys::MIDIERR_NOTREADY);
    EXPECT_EQ(mmsys::midiOutReset(nullptr), mmsys::MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mmsys::midiOutReset(nullptr), mmsys::MIDIERR_NOTREADY);
    EXPECT_EQ(mmsys::midiOutReset(nullptr), mmsys::MMSYSERR_INVALHANDLE);
    EXPECT_EQ(nth->Count("midiOutReset"), 3);
    // No fixture clears up here, and the hook would otherwise answer in later tests.
    mmsys::SetFaultHook(nullptr);
}

TEST(RecordingSink, KeepsWhatArrivesInOrder)
{
    support::RecordingSink sink;
    const uint8_t note[] = {0x90, 0x3C, 0x64};
    const uint8_t part[] = {0xF0, 0x01};
    sink.ShortMessage(note, 3);
    sink.SysExBytes(part, 2);
    sink.InputError("input overrun");
    // The text of an error is not in the line, only E; it has to be read from Items.
    EXPECT_THAT(sink.Calls(), ElementsAre("S 90 3C 64", "X F0 01", "E"));
    EXPECT_TRUE(sink.WaitUntil(std::chrono::milliseconds(0), [](const auto& items) { return items.size() == 3; }));
    EXPECT_EQ(sink.Items()[2].text, "input overrun");
}

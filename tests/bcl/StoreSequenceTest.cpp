// The store sequence's lines and messages, byte for byte.
#include "BclLine.h"
#include "Exception.h"
#include "StoreSequence.h"

#include <gmock/gmock.h>

using namespace bcl;
using testing::ElementsAre;

namespace {

// The worked example: preset 5 on a BCF-2000.
const Bytes kRevF1{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72, 0x65, 0x76, 0x20, 0x46, 0x31, 0xF7};
// Byte 8 is the line's index, going 0, 1, 2 over the three messages, and the text starts at byte
// 9. So the two hex digits of the preset sit at bytes 17 and 18.
const Bytes kStore05{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x73,
                     0x74, 0x6F, 0x72, 0x65, 0x20, 0x24, 0x30, 0x35, 0xF7};
const Bytes kEnd{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, 0x24, 0x65, 0x6E, 0x64, 0xF7};

TEST(StoreSequence, OfPreset5OnABcf2000IsTheWorkedExampleByteForByte)
{
    const auto messages = StoreSequence(5, Controller::BCF2000);
    EXPECT_THAT(messages, ElementsAre(kRevF1, kStore05, kEnd));
    size_t total = 0;
    for (const auto& m : messages)
        total += m.size();
    // 17 + 20 + 14 bytes.
    EXPECT_EQ(total, 51u);
}

TEST(StoreSequence, ABcr2000Preset32DiffersOnlyInItsLines)
{
    Bytes rev = kRevF1;
    // Byte 14 is the letter after "$rev ", the one place where the model shows.
    rev[14] = 'R';
    Bytes store = kStore05;
    // 32 is 0x20, so '2' and '0' take the place of '0' and '5'; the message for "$end" stays the
    // same.
    store[17] = '2';
    store[18] = '0';
    EXPECT_THAT(StoreSequence(32, Controller::BCR2000), ElementsAre(rev, store, kEnd));
}

struct LinesCase {
    int preset;
    Controller controller;
    std::array<std::string, 3> lines;
};

class StoreLines : public testing::TestWithParam<LinesCase> {};

// Checks the plain lines first, then parses the framed messages back, so a failure shows whether
// the wording or the framing is wrong.
TEST_P(StoreLines, AreRevStoreInTwoUpperCaseHexDigitsAndEnd)
{
    const auto& c = GetParam();
    EXPECT_EQ(StoreSequenceLines(c.preset, c.controller), c.lines);
    const auto messages = StoreSequence(c.preset, c.controller);
    // Stops here on a wrong count, since the loop below indexes three messages.
    ASSERT_EQ(messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto line = ParseBclLine(messages[i]);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->index, static_cast<int>(i));
        EXPECT_EQ(line->text, c.lines[i]);
    }
}

// 1 and 32 are the ends of the range; 10 must come out as 0A, which tells hex from decimal and
// upper case from lower.
INSTANTIATE_TEST_SUITE_P(Presets, StoreLines,
                         testing::Values(LinesCase{1, Controller::BCR2000, {"$rev R1", "$store $01", "$end"}},
                                         LinesCase{5, Controller::BCF2000, {"$rev F1", "$store $05", "$end"}},
                                         LinesCase{10, Controller::BCF2000, {"$rev F1", "$store $0A", "$end"}},
                                         LinesCase{32, Controller::BCR2000, {"$rev R1", "$store $20", "$end"}}));

TEST(StoreLinesRange, PresetsOutside1To32AreRefused)
{
    for (const int preset : {0, 33, -1}) {
        try {
            StoreSequenceLines(preset, Controller::BCR2000);
            // Without this a preset that is accepted would skip the catch block and pass
            // unnoticed. It records the failure and lets the loop go on.
            ADD_FAILURE() << "preset " << preset << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Preset must be 1 to 32 (" + std::to_string(preset) + ")");
        }
        EXPECT_THROW(StoreSequence(preset, Controller::BCF2000), Exception) << preset;
    }
}

}  // namespace

// One BCL line as one message, and back; the "$rev" and "$end" lines.
#include "BclLine.h"
#include "Exception.h"

#include <gtest/gtest.h>

using namespace bcl;

namespace {

// The line "$store $05" with index 1, written out by hand so that parsing is checked against bytes
// FrameBclLine did not make. The first nine bytes end with the two index bytes 00 01, ten bytes of
// text follow, then F7.
const Bytes kStore05{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x73,
                     0x74, 0x6F, 0x72, 0x65, 0x20, 0x24, 0x30, 0x35, 0xF7};

// high is the index divided by 128 and low the remainder, so index equals high * 128 + low.
struct FrameCase {
    int index;
    uint8_t high;
    uint8_t low;
};

class FrameIndex : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameIndex, SplitsTheIndexIntoTwoSevenBitParts)
{
    // SysEx data bytes must stay below 80 hex, which is why the index is carried seven bits at a
    // time, the high part first.
    EXPECT_EQ(FrameBclLine(GetParam().index, "$end"), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, GetParam().high,
                                                             GetParam().low, '$', 'e', 'n', 'd', 0xF7}));
}

// 127 and 128 lie on either side of the carry into the high byte: 128 is 1 * 128 + 0, so 01 00.
// 16383 is 127 * 128 + 127, the largest index two such bytes can hold.
INSTANTIATE_TEST_SUITE_P(Indexes, FrameIndex,
                         testing::Values(FrameCase{0, 0x00, 0x00}, FrameCase{2, 0x00, 0x02}, FrameCase{127, 0x00, 0x7F},
                                         FrameCase{128, 0x01, 0x00}, FrameCase{16383, 0x7F, 0x7F}));

TEST(FrameBclLine, AnEmptyLineIsTenBytesAndTheAddressIsTheCallersToChoose)
{
    // Nine bytes come before the text and F7 after it, so a line without text takes ten. With no
    // device and model given, both bytes are 7F.
    EXPECT_EQ(FrameBclLine(3, ""), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x03, 0xF7}));
    EXPECT_EQ(FrameBclLine(1, "$end", 0x02, kModelBcf2000),
              (Bytes{0xF0, 0x00, 0x20, 0x32, 0x02, 0x14, 0x20, 0x00, 0x01, 0x24, 0x65, 0x6E, 0x64, 0xF7}));
    // The overload that takes a BclLine must give the same bytes as the one with separate
    // arguments, whose order differs: index and text come first there, device and model first in
    // the struct.
    EXPECT_EQ(FrameBclLine(BclLine{0x02, kModelBcf2000, 1, "$end"}), FrameBclLine(1, "$end", 0x02, kModelBcf2000));
    EXPECT_THROW(FrameBclLine(0, "caf\xC3\xA9"), Exception) << "a byte above 7F is no SysEx data";
}

TEST(ParseBclLine, GivesTheAddressIndexAndLineOfABclMessageOnly)
{
    const auto store = ParseBclLine(kStore05);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->index, 1);
    EXPECT_EQ(store->text, "$store $05");
    EXPECT_EQ(store->device, kAnyDevice);
    EXPECT_EQ(store->model, kAnyModel);

    // The two leading blanks must come back, since the text is carried as it stands and not
    // trimmed.
    const auto last = ParseBclLine(FrameBclLine(16383, "  .name 'demo'"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->index, 16383);
    EXPECT_EQ(last->text, "  .name 'demo'");

    // Several rows are one eleven-byte message with a single byte changed, so each of them is
    // turned down for one reason.
    const Bytes notBcl[] = {
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},                                // too short
        {0xF0, 0x00, 0x20, 0x33, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0xF7},  // other maker
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x21, 0x00, 0x00, 0x24, 0xF7},  // other command
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x01, 0xF7},  // not text
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x24},  // no F7
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x81, 0x00, 0x24, 0xF7},  // index byte above 7F
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x80, 0x24, 0xF7},  // index byte above 7F
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0xF7},              // one index byte
        {0xF0, 0x00, 0x20, 0x32, 0x80, 0x7F, 0x20, 0x00, 0x00, 0x24, 0xF7},  // device byte above 7F
        {0xF0, 0xF7},
        {},
    };
    for (const auto& b : notBcl) {
        EXPECT_FALSE(ParseBclLine(b)) << b.size();
        // The annotation must agree with the parser: where no line is parsed it is an empty
        // string, not an error.
        EXPECT_EQ(BclAnnotation(b.data(), b.size()), "");
    }
    // Any device and model byte; an empty line is a line; a tab is a character of a line.
    const auto unit = ParseBclLine(Bytes{0xF0, 0x00, 0x20, 0x32, 0x00, 0x15, 0x20, 0x01, 0x00, 0xF7});
    ASSERT_TRUE(unit);
    // The index bytes 01 00 give 1 * 128 + 0.
    EXPECT_EQ(unit->index, 128);
    EXPECT_EQ(unit->text, "");
    EXPECT_EQ(unit->device, 0x00);
    EXPECT_EQ(unit->model, kModelBcr2000);
    const auto tabbed = ParseBclLine(FrameBclLine(4, "\t.mode 1dot"));
    ASSERT_TRUE(tabbed);
    EXPECT_EQ(tabbed->text, "\t.mode 1dot");
}

TEST(BclAnnotation, GivesTheIndexAndLineTheMonitorPrints)
{
    const Bytes end = {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, '$', 'e', 'n', 'd', 0xF7};
    EXPECT_EQ(BclAnnotation(end.data(), end.size()), "BCL 2: $end");
    EXPECT_EQ(BclAnnotation(kStore05.data(), kStore05.size()), "BCL 1: $store $05");
}

TEST(ModelNames, AreWrittenOnceForEveryUse)
{
    EXPECT_EQ(ModelName(kModelBcr2000), "BCR-2000");
    EXPECT_EQ(ModelName(kModelBcf2000), "BCF-2000");
    // A model byte without a name is shown by its value in hex, so 0x20 reads "model 20" and not
    // 32.
    EXPECT_EQ(ModelName(0x20), "model 20");
    EXPECT_EQ(ControllerName(Controller::BCR2000), "BCR-2000");
    EXPECT_EQ(ControllerName(Controller::BCF2000), "BCF-2000");
    EXPECT_EQ(ModelOf(Controller::BCF2000), kModelBcf2000);
}

// rev and model are kept apart because a line can be a "$rev" line and still name no known model,
// as "$rev X1" does.
struct RevCase {
    const char* line;
    bool rev;
    std::optional<uint8_t> model;
};

class RevLines : public testing::TestWithParam<RevCase> {};

TEST_P(RevLines, NameTheirModel)
{
    EXPECT_EQ(IsRevLine(GetParam().line), GetParam().rev) << GetParam().line;
    EXPECT_EQ(RevModel(GetParam().line), GetParam().model) << GetParam().line;
}

// "$rev" counts only with a blank or tab and then some text after it, so "$rev   " and "$revR1"
// both fail. The case of the model's letter does not matter: "f1" is read as "F1".
INSTANTIATE_TEST_SUITE_P(
    Lines, RevLines,
    testing::Values(RevCase{"$rev R1", true, kModelBcr2000}, RevCase{"$rev F1", true, kModelBcf2000},
                    RevCase{"  $rev  f1 ", true, kModelBcf2000}, RevCase{"\t$rev\tR1", true, kModelBcr2000},
                    RevCase{"$rev X1", true, std::nullopt}, RevCase{"$rev", false, std::nullopt},
                    RevCase{"$rev   ", false, std::nullopt}, RevCase{"$revR1", false, std::nullopt},
                    RevCase{"$end", false, std::nullopt}, RevCase{"", false, std::nullopt}));

TEST(IsEndLine, TakesBlanksAroundButNothingElse)
{
    for (const char* line : {"$end", "  $end", "$end  ", "\t$end\t"})
        EXPECT_TRUE(IsEndLine(line)) << line;
    // Case does matter here: "$END" ends nothing. Neither does a line where other text stands
    // before or after "$end".
    for (const char* line : {"", "$en", "$end 1", "$END", "; $end", "$endx"})
        EXPECT_FALSE(IsEndLine(line)) << line;
}

}  // namespace

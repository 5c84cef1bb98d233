// BCL text: what a file holds by its content, its lines read into BCL lines, lines written back.
#include "BclText.h"
#include "Exception.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace bcl {
// How a failed expectation shows a line.
void PrintTo(const TextLine& line, std::ostream* out) { *out << line.number << "/" << line.index << " " << line.text; }
}  // namespace bcl

using namespace bcl;

namespace {

// The size is passed along with the pointer, so a NUL inside the text reaches the reader and does
// not end it. The name is what error messages begin with.
std::vector<TextLine> Read(const std::string& text, const std::string& name = "preset.bcl")
{
    return ReadBclText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), name);
}

// What Read raises, or "" when it raises nothing.
std::string ReadError(const std::string& text)
{
    try {
        Read(text);
    } catch (const Exception& e) {
        // Only Exception is turned into text; anything else thrown leaves the helper and fails the
        // test that called it.
        return e.Message();
    }
    return "";
}

FileContent Content(const std::string& bytes)
{
    return ContentOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// name becomes part of the test's name, so it must be unique in its table and hold only letters,
// digits and underscores.
struct ContentCase {
    const char* name;
    std::string bytes;
    FileContent content;
};

class ContentCases : public testing::TestWithParam<ContentCase> {};

TEST_P(ContentCases, DecideTheFormatWhateverTheName)
{
    EXPECT_EQ(Content(GetParam().bytes), GetParam().content);
}

// Blanks and line ends in front do not decide, and a stray byte later in a text does not make it
// something else. A byte order mark is accepted before text but not before SysEx. Rows built as
// std::string with a length hold NUL bytes, at which a plain literal would be cut.
INSTANTIATE_TEST_SUITE_P(
    Files, ContentCases,
    testing::Values(ContentCase{"SysEx", "\xF0\x00\x20\x32\x7F\x7F\x20\x00\x00$end\xF7", FileContent::SysEx},
                    ContentCase{"SysExAfterBlanksAndLineEnds", " \r\n\t\xF0\x01\xF7", FileContent::SysEx},
                    ContentCase{"SysExCutShort", "\xF0\x01\x02", FileContent::SysEx},
                    ContentCase{"BeginsWithF7", "\xF7\xF0\x01\xF7", FileContent::SysEx},
                    ContentCase{"BytesBeforeTheFirstF0", std::string("\x00\x00\xF0\x02\xF7", 5), FileContent::SysEx},
                    ContentCase{"Text", "$rev R1\n$end\n", FileContent::BclText},
                    ContentCase{"TextAfterBlankLines", "\r\n\r\n  $rev F1\r\n", FileContent::BclText},
                    ContentCase{"TextWithAStrayByteLater", "$rev R1\n\xE2\x80\x94\n", FileContent::BclText},
                    ContentCase{"TextWithAByteOrderMark", "\xEF\xBB\xBF$rev R1\n", FileContent::BclText},
                    ContentCase{"Empty", "", FileContent::BclText},
                    ContentCase{"OnlyBlankLines", "\n \n\t\r\n", FileContent::BclText},
                    ContentCase{"Picture", "\x89PNG\r\n\x1A\n", FileContent::Neither},
                    ContentCase{"Utf16Text", std::string("\xFF\xFE$\0r\0e\0v\0", 10), FileContent::Neither},
                    ContentCase{"NulBytes", std::string("\0\0\0", 3), FileContent::Neither},
                    ContentCase{"AByteOrderMarkBeforeSysEx", "\xEF\xBB\xBF\xF0\x01\xF7", FileContent::Neither}),
    [](const testing::TestParamInfo<ContentCase>& param) { return std::string(param.param.name); });

// Each expected line is given as its number in the file, counted from 1, its index in its block,
// counted from 0, and its text.
struct TextCase {
    const char* name;
    std::string text;
    std::vector<TextLine> lines;
};

class TextCases : public testing::TestWithParam<TextCase> {};

TEST_P(TextCases, GiveOneBclLinePerLineThatIsNotEmpty)
{
    // Compares count, order and content together; the PrintTo above makes a mismatch readable as
    // number/index and text.
    EXPECT_THAT(Read(GetParam().text), testing::ElementsAreArray(GetParam().lines));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextCases,
    testing::Values(
        TextCase{"LineFeeds", "$rev R1\n$preset\n$end\n", {{1, 0, "$rev R1"}, {2, 1, "$preset"}, {3, 2, "$end"}}},
        TextCase{"CrLf", "$rev R1\r\n$preset\r\n$end\r\n", {{1, 0, "$rev R1"}, {2, 1, "$preset"}, {3, 2, "$end"}}},
        TextCase{"LoneCarriageReturns", "$rev R1\r$end\r", {{1, 0, "$rev R1"}, {2, 1, "$end"}}},
        TextCase{"NoLineEndAtTheEnd", "$rev R1\n$end", {{1, 0, "$rev R1"}, {2, 1, "$end"}}},
        TextCase{"BlankLinesSkippedButCounted",
                 "\n$rev R1\n\n\r\n$end\n\n",
                 {{2, 0, "$rev R1"}, {5, 1, "$end"}}},
        TextCase{"BlanksAndTabsKeptAsTheyStand",
                 "$rev R1\n  .name 'a b'  \n\t.mode 1dot\n   \n$end\n",
                 {{1, 0, "$rev R1"}, {2, 1, "  .name 'a b'  "}, {3, 2, "\t.mode 1dot"}, {4, 3, "   "}, {5, 4, "$end"}}},
        TextCase{"TwoBlocksEachFromIndex0",
                 "$rev R1\n$preset\n  $end \n$rev R1\n$store $05\n$end\n",
                 {{1, 0, "$rev R1"}, {2, 1, "$preset"}, {3, 2, "  $end "}, {4, 0, "$rev R1"}, {5, 1, "$store $05"},
                  {6, 2, "$end"}}},
        TextCase{"AByteOrderMarkIsPassedOver", "\xEF\xBB\xBF$rev F1\n$end\n", {{1, 0, "$rev F1"}, {2, 1, "$end"}}},
        TextCase{"Empty", "", {}},
        TextCase{"OnlyLineEnds", "\n\r\n\r", {}}),
    [](const testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

struct ErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

class TextErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(TextErrors, NameTheFileTheLineAndTheCharacter)
{
    EXPECT_EQ(ReadError(GetParam().text), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextErrors,
    testing::Values(
        ErrorCase{"NonAsciiAtLine3", "$rev R1\n\n  .name 'caf\xC3\xA9'\n$end\n",
                  "preset.bcl, line 3, column 13: character C3 (hex) is not printable ASCII"},
        ErrorCase{"NulAtLine1", std::string("$rev\0R1\n", 8),
                  "preset.bcl, line 1, column 5: character 00 (hex) is not printable ASCII"},
        ErrorCase{"DeleteAfterCrLf", "$rev R1\r\n\x7F\r\n",
                  "preset.bcl, line 2, column 1: character 7F (hex) is not printable ASCII"},
        ErrorCase{"AStrayF7", "$rev R1\n$end\xF7\n",
                  "preset.bcl, line 2, column 5: character F7 (hex) is not printable ASCII"},
        ErrorCase{"AByteOrderMarkIsNoColumn", "\xEF\xBB\xBF\x01",
                  "preset.bcl, line 1, column 1: character 01 (hex) is not printable ASCII"}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// None of the lines made here is "$end", so the block stays open however many are asked for; head
// is put in front and may bring lines of its own.
std::string Block(int lines, const std::string& head = "")
{
    std::string text = head;
    for (int i = 0; i < lines; ++i)
        text += "  .x\n";
    return text;
}

TEST(BclText, ABlockHolds16384LinesAndNoMore)
{
    const auto full = Read(Block(16384));
    ASSERT_EQ(full.size(), 16384u);
    EXPECT_EQ(full.back().index, 16383);
    EXPECT_EQ(ReadError(Block(16385, "\n$rev R1\n")),
              "preset.bcl, line 16386: the block that begins at line 2 has more than 16384 lines "
              "(a BCL message index has 14 bits)");
    // "$end" starts the count again.
    const auto two = Read(Block(16383) + "$end\n" + Block(10));
    // "$end" is itself the 16384th line of the first block and still fits, at index 16383. The ten
    // lines after it make 16394.
    ASSERT_EQ(two.size(), 16394u);
    EXPECT_EQ(two[16383].index, 16383);
    EXPECT_EQ(two[16384].index, 0);
}

TEST(BclText, WritesEachLineWithALineFeedAndReadsItBack)
{
    const std::vector<std::string> lines{"$rev R1", "  .name 'a'", "\t.mode 1dot", "$end", "$rev R1", "$end"};
    const std::string text = WriteBclText(lines);
    EXPECT_EQ(text, "$rev R1\n  .name 'a'\n\t.mode 1dot\n$end\n$rev R1\n$end\n");
    const auto back = Read(text);
    // The loop below reads back[i] for each line written, so the counts must match before it runs.
    ASSERT_EQ(back.size(), lines.size());
    const int indexes[] = {0, 1, 2, 3, 0, 1};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(back[i].text, lines[i]);
        EXPECT_EQ(back[i].index, indexes[i]);
        // No empty lines are written, so the number in the file is just the position plus one,
        // while the index falls back to 0 after the first "$end".
        EXPECT_EQ(back[i].number, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(WriteBclText({}), "");
}

TEST(BclText, LinesATextCannotHoldAreRefusedNamingThem)
{
    // Gives the message of the refusal, or an empty string when the lines were accepted, which
    // then fails the comparison. Both returns must have the same type for the lambda to compile,
    // hence std::string() and not "".
    const auto error = [](const std::vector<std::string>& lines) {
        try {
            WriteBclText(lines);
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::string();
    };
    // Reading skips empty lines, so this one would be lost on the way back and "$end" would return
    // with index 1 instead of 2.
    EXPECT_EQ(error({"$rev R1", "", "$end"}), "BCL line 2 is empty: a BCL text file has no empty lines");
    // A lone carriage return ends a line when read, so it could not come back as part of the text.
    EXPECT_EQ(error({"$rev R1", "$end\r"}), "BCL line 2 holds the byte 0D (hex), which a BCL text file cannot hold");
}

}  // namespace

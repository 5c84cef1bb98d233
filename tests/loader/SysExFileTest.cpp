// Loading files from disk and cutting them into messages.
#include "BclLine.h"
#include "Exception.h"
#include "LoaderTestSupport.h"
#include "MemoryStream.h"
#include "SysExFile.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Loads files and standard input into a stream and checks what it then holds: SysEx byte for byte,
// BCL text as one framed message for each line that is not empty. A refused input must leave the
// stream's earlier content in place, so those tests load a good file first and compare with it
// after each error. The last tests take the helpers alone, the bare file name and the cutting of
// bytes into messages.
Bytes Content(const TMemoryStream& s) { return support::BytesOf(s); }

// Takes each char over as one byte, so an accented letter written as C3 A9 stays two bytes.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each line framed as the text reading frames it: any device and model, with its index.
Bytes Framed(const std::vector<std::pair<int, std::string>>& lines)
{
    Bytes bytes;
    for (const auto& [index, text] : lines) {
        // The index comes from the caller and is not counted here, so that a second block can
        // begin again at 0.
        const Bytes message = bcl::FrameBclLine(index, text);
        bytes.insert(bytes.end(), message.begin(), message.end());
    }
    return bytes;
}

class SysExFileTest : public VirtualPortTest {};

TEST_F(SysExFileTest, ALoadReplacesTheWholeContentAlsoByAShorterFile)
{
    TMemoryStream file;
    loader::LoadSysExFile(file, WriteFile("long.syx", {0xF0, 1, 2, 3, 4, 5, 0xF7}));
    EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 2, 3, 4, 5, 0xF7}));
    // 3 bytes after 7: anything left from the longer file would show behind the F7.
    loader::LoadSysExFile(file, WriteFile("short.syx", {0xF0, 9, 0xF7}));
    EXPECT_EQ(Content(file), (Bytes{0xF0, 9, 0xF7}));
    EXPECT_EQ(file.Position(), 0);
    // An empty file is no error; it empties the stream.
    loader::LoadSysExFile(file, WriteFile("empty.syx", {}));
    EXPECT_EQ(file.Size(), 0);
}

TEST_F(SysExFileTest, AFailedLoadKeepsTheEarlierContentAndNamesTheFullPath)
{
    TMemoryStream file;
    loader::LoadSysExFile(file, WriteFile("good.syx", {0xF0, 1, 0xF7}));
    const std::string missing = (dir / "no such.syx").string();
    try {
        loader::LoadSysExFile(file, missing);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + missing + ": No such file or directory");
    }
    EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 0xF7}));

    // A folder is no file to load.
    try {
        // Linux lets a folder be opened for reading and fails at the read, yet the error expected
        // here is worded as one of opening.
        loader::LoadSysExFile(file, dir.string());
        FAIL() << "no error for a folder";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + dir.string() + ": Is a directory");
    }
    EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 0xF7}));
}

// What a file is, its content decides, not its name.
struct ContentCase {
    const char* name;
    std::string file;      // its name on disk
    Bytes bytes;
    bcl::FileContent content;
    Bytes messages;        // what the stream holds after the load
    // For each framed message the line of the text it came from, counted from 1 with empty lines
    // included; it stays empty for SysEx, which has no lines.
    std::vector<int> textLines;
};

class LoadByContent : public VirtualPortTest, public testing::WithParamInterface<ContentCase> {};

TEST_P(LoadByContent, GivesTheMessagesOfSysExOrOfBclText)
{
    const auto& c = GetParam();
    TMemoryStream file;
    const auto source = loader::LoadSysExFile(file, WriteFile(c.file, c.bytes));
    EXPECT_EQ(Content(file), c.messages);
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(source.textLines, c.textLines);
    EXPECT_EQ(source.content, c.content);
}

// Serves as input and as expected result: a SysEx file must come through unchanged, and the text
// "$rev R1", "$end" must turn into these same bytes.
const Bytes kSysExPreset = Framed({{0, "$rev R1"}, {1, "$end"}});
constexpr auto kSysEx = bcl::FileContent::SysEx;
constexpr auto kText = bcl::FileContent::BclText;

INSTANTIATE_TEST_SUITE_P(
    Files, LoadByContent,
    testing::Values(
        ContentCase{"Syx", "a.syx", kSysExPreset, kSysEx, kSysExPreset, {}},
        ContentCase{"SyxNamedBcl", "a.bcl", kSysExPreset, kSysEx, kSysExPreset, {}},
        ContentCase{"BclText", "a.bcl", Text("$rev R1\n$end\n"), kText, kSysExPreset, {1, 2}},
        ContentCase{"TextNamedSyx", "a.syx", Text("$rev R1\n$end\n"), kText, kSysExPreset, {1, 2}},
        ContentCase{"CrLfAndBlankLines", "a.txt", Text("\r\n$rev R1\r\n\r\n$end\r\n"), kText, kSysExPreset, {2, 4}},
        ContentCase{"TwoBlocks", "two.bcl", Text("$rev R1\n$end\n$rev R1\n$store $05\n$end\n"), kText,
                    Framed({{0, "$rev R1"}, {1, "$end"}, {0, "$rev R1"}, {1, "$store $05"}, {2, "$end"}}),
                    {1, 2, 3, 4, 5}},
        ContentCase{"ALineOfBlanksIsALine", "blank.bcl", Text("\n\n  \n"), kText, Framed({{0, "  "}}), {3}},
        ContentCase{"Empty", "empty.bcl", {}, kText, {}, {}},
        ContentCase{"SysExWithBytesBeforeF0", "odd.syx", {0xF7, 0xF0, 0x01, 0xF7}, kSysEx, {0xF7, 0xF0, 0x01, 0xF7}, {}}),
    [](const testing::TestParamInfo<ContentCase>& param) { return std::string(param.param.name); });

TEST_F(SysExFileTest, AFileNeitherSysExNorTextAndATextWithAStrayByteAreRefusedKeepingTheEarlierFile)
{
    TMemoryStream file;
    loader::LoadSysExFile(file, WriteFile("good.syx", {0xF0, 1, 0xF7}));
    struct Case {
        std::string name;
        Bytes bytes;
        std::string error;  // after the path
    };
    const std::vector<Case> cases = {
        {"picture.bcl", {0x89, 'P', 'N', 'G', 0x0D, 0x0A}, " is neither SysEx nor BCL text: its first byte 89 (hex) is "
                                                           "not F0 nor printable ASCII, and it holds no F7"},
        {"wide.bcl", {0xFF, 0xFE, '$', 0x00}, " is neither SysEx nor BCL text: its first byte FF (hex) is not F0 nor "
                                              "printable ASCII, and it holds no F7"},
        {"accent.bcl", Text("$rev R1\n  .name 'caf\xC3\xA9'\n$end\n"),
         ", line 2, column 13: character C3 (hex) is not printable ASCII"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteFile(c.name, c.bytes);
        try {
            loader::LoadSysExFile(file, path);
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), path + c.error);
        }
        // Even the text that goes wrong in its second line leaves no part of itself behind, so the
        // stream may be changed only after the whole input has been accepted.
        EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 0xF7})) << c.name;
    }
}

// Endless input ends at the documented limit; a file larger than it is refused before it is
// read (a sparse file: no disk is used for it).
TEST_F(SysExFileTest, InputPastTheLimitIsRefusedAndTheContentKept)
{
    TMemoryStream file;
    loader::LoadSysExFile(file, WriteFile("good.syx", {0xF0, 1, 0xF7}));
    const std::string text = "holds more than 268435456 bytes (256 MiB): too large to load";
    struct Case {
        std::string path;
        int64_t size;  // made as a sparse file of this size; 0: the path as it is
    };
    // /dev/zero gives no size beforehand, so the limit has to hold while reading too. One byte
    // over the limit is the smallest size refused. 4 GiB + 2 would come out as 2 if the size were
    // cut to 32 bits, and would then pass as a tiny file.
    const std::vector<Case> cases = {
        {"/dev/zero", 0},
        {(dir / "limit+1.syx").string(), loader::kMaxSysExFileSize + 1},
        {(dir / "4GiB+2.syx").string(), (int64_t{4} << 30) + 2},
    };
    for (const auto& c : cases) {
        if (c.size > 0) {
            // resize_file needs a file that exists, so a short one is written first and then
            // stretched. WriteFile takes a bare name, because it adds the test's folder itself.
            WriteFile(std::filesystem::path(c.path).filename().string(), {0xF0, 0x00});
            std::filesystem::resize_file(c.path, static_cast<uintmax_t>(c.size));
        }
        try {
            loader::LoadSysExFile(file, c.path);
            FAIL() << "no error for " << c.path;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.path + " " + text);
        }
        EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 0xF7})) << c.path;
    }
}

TEST_F(SysExFileTest, StandardInputIsReadToItsEnd)
{
    const Bytes bytes = {0xF0, 0x7D, 0x01, 0x02, 0xF7, 0xF0, 0x7D, 0xF7};
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // These 8 bytes fit into the pipe's buffer, so the write returns though nobody reads yet; a
    // content larger than the buffer would block here.
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // A reader sees the end of a pipe once no write end is open. Left open, this one would keep
    // the load waiting for more.
    close(ends[1]);
    // Keeps the process's real standard input, which the tests after this one share.
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    TMemoryStream file;
    std::string error;
    // An error is kept as text and judged later, so that standard input is put back first in
    // either case.
    try {
        loader::LoadSysExStandardInput(file);
    } catch (const Exception& e) {
        error = e.Message();
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Content(file), bytes);
    EXPECT_EQ(file.Position(), 0);
}

TEST(BareFileName, IsThePartAfterTheLastSlash)
{
    EXPECT_EQ(loader::BareFileName("/home/me/presets/demo.syx"), "demo.syx");
    EXPECT_EQ(loader::BareFileName("demo.syx"), "demo.syx");
    // A path ending in a slash has no name after it and gives an empty one.
    EXPECT_EQ(loader::BareFileName("folder/"), "");
    // A backslash is an ordinary character in a file name here, not a separator.
    EXPECT_EQ(loader::BareFileName("a\\b.syx"), "a\\b.syx");
}

TEST(CutMessages, GivesOffsetsLengthsAndTrailingBytes)
{
    // F7 stands at 0, 3 and 7, so the messages cover bytes 0, 1 to 3 and 4 to 7, the 00 at 4
    // leading the third. Bytes 8 and 9 have no F7 after them and are trailing.
    const Bytes b{0xF7, 0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x02, 0xF7, 0xF0, 0x03};
    const auto layout = loader::CutMessages(b.data(), static_cast<int64_t>(b.size()));
    ASSERT_EQ(layout.messages.size(), 3u);
    EXPECT_EQ(layout.messages[0].offset, 0);
    EXPECT_EQ(layout.messages[0].length, 1);
    EXPECT_EQ(layout.messages[1].offset, 1);
    EXPECT_EQ(layout.messages[1].length, 3);
    EXPECT_EQ(layout.messages[2].offset, 4);
    EXPECT_EQ(layout.messages[2].length, 4);
    // 1 + 3 + 4; with the 2 trailing bytes this makes up all 10.
    EXPECT_EQ(layout.messageBytes, 8);
    EXPECT_EQ(layout.trailingBytes, 2);

    // A null pointer is accepted together with length 0 and gives an empty layout.
    const auto empty = loader::CutMessages(nullptr, 0);
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_EQ(empty.trailingBytes, 0);
}

}  // namespace

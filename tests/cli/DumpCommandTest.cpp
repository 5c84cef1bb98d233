// dump: the messages as send cuts them, long ones shortened, BCL lines, the summary.
#include "Bcl.h"
#include "CliTestSupport.h"
#include "ExampleFiles.h"
#include "MemoryStream.h"
#include "SysExFile.h"

#include <gmock/gmock.h>

using testing::HasSubstr;

namespace {

// Compares the whole output, column widths included. A message runs from the end of the one before
// to its own F7, so the two stray zeros count as part of message 2: offset 3, length 5.
TEST_F(CliTest, DumpShowsEachMessageAndTheSummary)
{
    // A message with bytes before its F0, a BCL line, and two bytes after the last F7.
    Bytes bytes = {0xF0, 0x01, 0xF7, 0x00, 0x00, 0xF0, 0x02, 0xF7};
    const Bytes bcl = {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72, 0x65, 0x76, 0x20, 0x46, 0x31, 0xF7};
    bytes.insert(bytes.end(), bcl.begin(), bcl.end());
    // These two bytes have no F7 and so form no message. They are left out of the total of 3 + 5 +
    // 17 = 25 and reported on a line of their own, with the exit status still 0.
    bytes.insert(bytes.end(), {0xF0, 0x03});
    const auto file = WriteFile("mixed.syx", bytes);

    const CliRun run = Run({"dump", file});
    EXPECT_EQ(run.code, cli::kExitOk);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "    #  offset  length  bytes\n"
              "    1       0       3  F0 01 F7\n"
              "    2       3       5  00 00 F0 02 F7\n"
              "    3       8      17  F0 00 20 32 7F 7F 20 00 00 24 72 65 76 20 46 31 F7  BCL 0: $rev F1\n"
              "3 messages, 25 bytes; 1 BCL line; controller BCF-2000\n"
              "2 bytes after the last F7, at offset 25: the file may be cut short (send leaves them out)\n");
    EXPECT_TRUE(backend->Calls().empty()) << "dump sends nothing";
}

TEST_F(CliTest, DumpShortensLongMessagesInTheMiddle)
{
    // Four messages, with 22, 64, 300 and 0 data bytes and four bytes of framing each.
    const auto file = WriteFile("generic.syx", examples::GenericDump());
    const CliRun run = Run({"dump", file});
    EXPECT_EQ(run.code, cli::kExitOk);
    // 64 data bytes: 68 in all; the first 16 and the last 4 are shown.
    EXPECT_THAT(run.out, HasSubstr("      68  F0 7D 02 00 01 02 03 04 05 06 07 08 09 0A 0B 0C ... 3D 3E 3F F7\n"));
    // 300 data bytes and 4 of framing make 304. The 16 bytes shown are F0 7D 03 and the first 13
    // data bytes, in steps of 7 up to 0x54.
    EXPECT_THAT(run.out, HasSubstr("     304  F0 7D 03 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 ... "));
    // 26 + 68 + 304 + 4 = 402. No BCL count or controller follows, as none of the messages is a
    // BCL line.
    EXPECT_THAT(run.out, HasSubstr("4 messages, 402 bytes\n"));
    EXPECT_THAT(run.out, testing::Not(HasSubstr("BCL")));
}

TEST_F(CliTest, DumpOfTheShippedPresetPrintsItsBclLines)
{
    const auto file = WriteFile("preset.syx", examples::Bcr2000Preset());
    const CliRun run = Run({"dump", file});
    EXPECT_EQ(run.code, cli::kExitOk);
    // The preset numbers its lines from 0 without gaps, so a line's place in this list is also the
    // index dump prints.
    const auto lines = examples::Bcr2000PresetLines();
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_THAT(run.out, HasSubstr("BCL " + std::to_string(i) + ": " + lines[i] + "\n"));
    // The same count for messages and BCL lines shows that each message was recognized, and the
    // full file size that no byte was left over.
    EXPECT_THAT(run.out, HasSubstr(std::to_string(lines.size()) + " messages, " +
                                   std::to_string(examples::Bcr2000Preset().size()) + " bytes; " +
                                   std::to_string(lines.size()) + " BCL lines; controller BCR-2000\n"));
}

TEST_F(CliTest, DumpOfABclTextShowsTheMessagesItsLinesBecome)
{
    // The blank line becomes no message and uses up no index, so "$end" gets index 1 and starts at
    // offset 17, right after the first message.
    const std::string text = "$rev F1\r\n\r\n$end\r\n";
    const CliRun run = Run({"dump", WriteFile("short.txt", Bytes(text.begin(), text.end()))});
    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(run.out,
              "    #  offset  length  bytes\n"
              "    1       0      17  F0 00 20 32 7F 7F 20 00 00 24 72 65 76 20 46 31 F7  BCL 0: $rev F1\n"
              "    2      17      14  F0 00 20 32 7F 7F 20 00 01 24 65 6E 64 F7  BCL 1: $end\n"
              "2 messages, 31 bytes; 2 BCL lines; controller BCF-2000\n");
}

// Goes round in full: SysEx to text by dump, then text to SysEx by the loader, and compares the
// bytes at both ends.
TEST_F(CliTest, DumpBclPrintsTheLinesAsATextThatLoadsBackToTheSameBytes)
{
    const auto file = WriteFile("preset.syx", examples::Bcr2000Preset());
    const CliRun run = Run({"dump", "--bcl", file});
    EXPECT_EQ(run.code, cli::kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes text = examples::Bcr2000PresetText();
    // Standard output must hold the text and nothing else, no table and no summary, so that it can
    // be saved as a file.
    EXPECT_EQ(run.out, std::string(text.begin(), text.end()));
    // What it printed is a text that sends the same messages.
    TMemoryStream back;
    loader::LoadSysExFile(back, WriteFile("preset.bcl", Bytes(run.out.begin(), run.out.end())));
    EXPECT_EQ(support::BytesOf(back), examples::Bcr2000Preset());
    // A text prints as itself, its line ends made LF.
    const std::string crlf = "$rev R1\r\n\r\n$end\r\n";
    // The blank line is gone as well, not just the CRs.
    EXPECT_EQ(Run({"dump", "--bcl", WriteFile("crlf.bcl", Bytes(crlf.begin(), crlf.end()))}).out, "$rev R1\n$end\n");
}

TEST_F(CliTest, DumpBclFailsAtAMessageThatIsNoBclLineAndPrintsNothing)
{
    // A BCL message has 9 bytes before its text and F7 after it, so "$rev R1" takes 9 + 7 + 1 = 17
    // bytes. That is the offset the error names for message 2.
    Bytes mixed = bcl::FrameBclLine(0, "$rev R1");
    mixed.insert(mixed.end(), {0xF0, 0x7D, 0x01, 0xF7});
    const auto file = WriteFile("mixed.syx", mixed);
    const CliRun run = Run({"dump", "--bcl", file});
    EXPECT_EQ(run.code, cli::kExitError);
    // Message 1 is a good line and still must not appear: the messages have to be checked before
    // the first line is written, or a failed run would leave half a text behind.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "patchloft-cli: Message 2 of " + file +
                           " is not a BCL line (at offset 17); a BCL text holds only BCL lines\n");

    // Plain dump only reports bytes after the last F7; with --bcl they are an error, as a text
    // could not hold them. The offset 149 comes from the lengths of the preset's first six lines.
    const auto cut = WriteFile("cut.syx", examples::CutShort());
    const CliRun shortFile = Run({"dump", "--bcl", cut});
    EXPECT_EQ(shortFile.code, cli::kExitError);
    EXPECT_EQ(shortFile.out, "");
    EXPECT_THAT(shortFile.err, HasSubstr(" has 9 bytes after its last F7 (at offset 149)"));
}

TEST_F(CliTest, DumpBclWarnsWhenTheTextWouldNumberTheLinesOtherwise)
{
    Bytes file = bcl::FrameBclLine(0, "$rev R1");
    const Bytes later = bcl::FrameBclLine(5, "$end");
    file.insert(file.end(), later.begin(), later.end());
    const auto path = WriteFile("gap.syx", file);
    const CliRun run = Run({"dump", "--bcl", path});
    // Only a warning: the text is still printed in full, and the warning goes to standard error to
    // keep it out of the text.
    EXPECT_EQ(run.code, cli::kExitOk);
    EXPECT_EQ(run.out, "$rev R1\n$end\n");
    EXPECT_EQ(run.err, "patchloft-cli: warning: message 2 of " + path +
                           " has the index 5; sent from the text, its lines are numbered from 0 and from 0 again "
                           "after each \"$end\"\n");
}

TEST_F(CliTest, DumpOfAnEmptyFileAndOfAMissingOne)
{
    // An empty file is not an error; it gives the heading and a summary of zeros.
    const CliRun empty = Run({"dump", WriteFile("empty.syx", {})});
    EXPECT_EQ(empty.code, cli::kExitOk);
    EXPECT_EQ(empty.out, "    #  offset  length  bytes\n0 messages, 0 bytes\n");

    const std::string missing = (dir / "nope.syx").string();
    const CliRun run = Run({"dump", missing});
    EXPECT_EQ(run.code, cli::kExitError);
    // Not even the heading may appear, so the file has to be opened before anything is printed.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "patchloft-cli: Cannot open file " + missing + ": No such file or directory\n");
}

}  // namespace

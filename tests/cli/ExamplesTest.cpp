// The shipped example files are what the generator makes, and they are what they say.
#include "Bcl.h"
#include "CliTestSupport.h"
#include "ExampleFiles.h"
#include "SysExFile.h"

namespace {

// Compares the shipped files byte for byte with the generator's output, then runs the generated
// bytes through the real message cutter and BCL parser to see that they hold what they claim. Each
// test builds its bytes anew and shares no state, so the order of the tests does not matter. Only
// the first test reads the disk, from the folder named by PATCHLOFT_EXAMPLES_DIR.
TEST(ExamplesTest, ShippedFilesAreWhatTheGeneratorMakes)
{
    for (const auto& example : examples::AllExamples()) {
        const auto path = std::filesystem::path(PATCHLOFT_EXAMPLES_DIR) / example.name;
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path << " is missing; run patchloft_make_examples " << PATCHLOFT_EXAMPLES_DIR;
        const Bytes shipped((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(shipped, example.bytes) << path << " differs; run patchloft_make_examples " << PATCHLOFT_EXAMPLES_DIR;
    }
}

TEST(ExamplesTest, ThePresetIsOneBclMessagePerLineInOrder)
{
    const Bytes preset = examples::Bcr2000Preset();
    const auto layout = loader::CutMessages(preset.data(), static_cast<int64_t>(preset.size()));
    const auto lines = examples::Bcr2000PresetLines();
    // The counts must agree before the loop, since one index walks both messages and lines.
    ASSERT_EQ(layout.messages.size(), lines.size());
    EXPECT_EQ(layout.trailingBytes, 0);
    EXPECT_EQ(lines.front(), "$rev R1");
    EXPECT_EQ(lines.back(), "$end");
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto line = bcl::ParseBclLine(preset.data() + layout.messages[i].offset,
                                            static_cast<size_t>(layout.messages[i].length));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->index, static_cast<int>(i));
        EXPECT_EQ(line->text, lines[i]);
    }
}

TEST(ExamplesTest, TheCutShortFileEndsNineBytesIntoItsSeventhMessage)
{
    const Bytes cut = examples::CutShort();
    const auto layout = loader::CutMessages(cut.data(), static_cast<int64_t>(cut.size()));
    EXPECT_EQ(layout.messages.size(), 6u);
    EXPECT_EQ(layout.trailingBytes, 9);
    const Bytes preset = examples::Bcr2000Preset();
    // This form of std::equal reads as many preset bytes as the cut file has, so the preset must
    // not be the shorter one.
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), preset.begin())) << "the preset's own first bytes";

    const Bytes generic = examples::GenericDump();
    const auto genericLayout = loader::CutMessages(generic.data(), static_cast<int64_t>(generic.size()));
    EXPECT_EQ(genericLayout.messages.size(), 4u);
    EXPECT_EQ(genericLayout.trailingBytes, 0);
    for (const uint8_t b : generic) {
        // F0 and F7 frame the messages, so they are the only bytes here allowed to have the top
        // bit set.
        if (b != 0xF0 && b != 0xF7) {
            EXPECT_LT(b, 0x80) << "data bytes are 7-bit";
        }
    }
}

}  // namespace

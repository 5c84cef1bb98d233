// Loading files from disk and cutting them into messages.
#include "Exception.h"
#include "LoaderTestSupport.h"
#include "MemoryStream.h"
#include "SysExFile.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace {

Bytes Content(const TMemoryStream& s) { return support::BytesOf(s); }

class SysExFileTest : public VirtualPortTest {};

TEST_F(SysExFileTest, ALoadReplacesTheWholeContentAlsoByAShorterFile)
{
    TMemoryStream file;
    loader::LoadSysExFile(file, WriteFile("long.syx", {0xF0, 1, 2, 3, 4, 5, 0xF7}));
    EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 2, 3, 4, 5, 0xF7}));
    loader::LoadSysExFile(file, WriteFile("short.syx", {0xF0, 9, 0xF7}));
    EXPECT_EQ(Content(file), (Bytes{0xF0, 9, 0xF7}));
    EXPECT_EQ(file.Position(), 0);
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
        EXPECT_EQ(e.Message(), "Cannot open file " + missing);
    }
    EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 0xF7}));

    // A folder is no file to load.
    try {
        loader::LoadSysExFile(file, dir.string());
        FAIL() << "no error for a folder";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + dir.string());
    }
    EXPECT_EQ(Content(file), (Bytes{0xF0, 1, 0xF7}));
}

TEST(BareFileName, IsThePartAfterTheLastSlash)
{
    EXPECT_EQ(loader::BareFileName("/home/me/presets/demo.syx"), "demo.syx");
    EXPECT_EQ(loader::BareFileName("demo.syx"), "demo.syx");
    EXPECT_EQ(loader::BareFileName("folder/"), "");
    EXPECT_EQ(loader::BareFileName("a\\b.syx"), "a\\b.syx");
}

TEST(CutMessages, GivesOffsetsLengthsAndTrailingBytes)
{
    const Bytes b{0xF7, 0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x02, 0xF7, 0xF0, 0x03};
    const auto layout = loader::CutMessages(b.data(), static_cast<int64_t>(b.size()));
    ASSERT_EQ(layout.messages.size(), 3u);
    EXPECT_EQ(layout.messages[0].offset, 0);
    EXPECT_EQ(layout.messages[0].length, 1);
    EXPECT_EQ(layout.messages[1].offset, 1);
    EXPECT_EQ(layout.messages[1].length, 3);
    EXPECT_EQ(layout.messages[2].offset, 4);
    EXPECT_EQ(layout.messages[2].length, 4);
    EXPECT_EQ(layout.messageBytes, 8);
    EXPECT_EQ(layout.trailingBytes, 2);

    const auto empty = loader::CutMessages(nullptr, 0);
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_EQ(empty.trailingBytes, 0);
}

}  // namespace

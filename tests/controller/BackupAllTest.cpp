// patchloft-cli backup --preset all DIR against the simulated controller on the in-process
// test backend: the 32 files, a unit that stops answering part way, a preset that comes
// broken, and the targets checked before anything is fetched.
#include "BackupAll.h"
#include "BclText.h"
#include "ControllerCommandsTest.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>

using namespace controller;
using testing::HasSubstr;

namespace {

// The names of the files in `dir` (hidden ones too: a temporary file left behind shows).
std::set<std::string> FilesIn(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::set<std::string> PresetFiles(int first, int last, const char* suffix = "syx")
{
    std::set<std::string> names;
    for (int preset = first; preset <= last; ++preset)
        names.insert(std::filesystem::path(cli::PresetFileIn("", preset, std::string(suffix) == "bcl")).string());
    return names;
}

// The data requests among the messages sent.
size_t DataRequests(const std::vector<Bytes>& sent)
{
    size_t count = 0;
    for (const Bytes& message : sent) {
        const auto parsed = ParseBcMessage(message);
        count += parsed && parsed->command == 0x40 ? 1 : 0;
    }
    return count;
}

}  // namespace

class BackupAllTest : public ControllerCommandsTest {
protected:
    void SetUp() override
    {
        ControllerCommandsTest::SetUp();
        std::filesystem::create_directory(out);
    }
    // The bytes of the unit's presets `first` to `last` as .syx files.
    size_t BytesOf(int first, int last) const
    {
        size_t bytes = 0;
        for (int preset = first; preset <= last; ++preset)
            bytes += bcsim::BclFile(unit.Preset(preset)).size();
        return bytes;
    }

    const std::filesystem::path out = dir / "presets";
};

TEST_F(BackupAllTest, EveryPresetIntoItsOwnFile)
{
    Start({&unit});
    const CliRun run = Run({"backup", "--preset", "all", out.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Backed up 32 presets of the BCR-2000 (device 1): 448 lines (" + std::to_string(BytesOf(1, 32)) +
                           " bytes) into " + out.string() + "\n");
    EXPECT_EQ(FilesIn(out), PresetFiles(1, 32));
    for (int preset = 1; preset <= 32; ++preset)
        EXPECT_EQ(ReadFile(cli::PresetFileIn(out.string(), preset, false)), bcsim::BclFile(unit.Preset(preset)))
            << preset;
    EXPECT_EQ(DataRequests(Sent()), 32U);
    ExpectOnlyDialogueCommands();

    // As BCL text, the names end in .bcl; the progress is drawn on a terminal, and cleared.
    const auto text = dir / "text";
    std::filesystem::create_directory(text);
    const CliRun asText = Run({"backup", "--preset", "all", "--format", "bcl", text.string()}, true);
    EXPECT_EQ(asText.code, 0) << asText.err;
    EXPECT_EQ(FilesIn(text), PresetFiles(1, 32, "bcl"));
    const std::string preset9 = bcl::WriteBclText(unit.Preset(9));
    EXPECT_EQ(ReadFile(text / "preset-09.bcl"), Bytes(preset9.begin(), preset9.end()));
    EXPECT_THAT(asText.err, HasSubstr("\rpreset 32 of 32, 31 written"));
    EXPECT_EQ(asText.err.substr(asText.err.size() - 4), "\r\x1b[K");
}

// A unit that stops answering at preset 7: 1 to 6 are whole, 7 is named, the rest are not asked
// for.
TEST_F(BackupAllTest, AUnitThatStopsAnsweringPartWay)
{
    unit.SetFaults({.dataRequestsAnswered = 6});
    Start({&unit});
    const CliRun run = Run({"backup", "--preset", "all", out.string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "Backed up 6 of 32 presets of the BCR-2000 (device 1): 84 lines (" + std::to_string(BytesOf(1, 6)) +
                           " bytes) into " + out.string() + "\n");
    EXPECT_EQ(run.err, "patchloft-cli: the controller sent nothing for preset 7 within 2 s; it is not asked for more\n"
                       "patchloft-cli: not backed up: preset 7; not fetched: presets 8 to 32\n");
    EXPECT_EQ(FilesIn(out), PresetFiles(1, 6)) << "nothing else written, no temporary file left";
    for (int preset = 1; preset <= 6; ++preset)
        EXPECT_EQ(ReadFile(cli::PresetFileIn(out.string(), preset, false)), bcsim::BclFile(unit.Preset(preset)))
            << preset;
    EXPECT_EQ(DataRequests(Sent()), 7U);
}

// A preset that comes broken is named, and the next one is still asked for.
TEST_F(BackupAllTest, ABrokenPresetIsNamedAndTheRestAreFetched)
{
    unit.SetFaults({.gapInPresets = {3, 30}});
    Start({&unit});
    const CliRun broken = Run({"backup", "--preset", "all", out.string()});
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(broken.err, "patchloft-cli: Lines of preset 3 were lost: line 3 came with index 3; " +
                              (out / "preset-03.syx").string() + " was not written\n" +
                              "patchloft-cli: Lines of preset 30 were lost: line 3 came with index 3; " +
                              (out / "preset-30.syx").string() + " was not written\n" +
                              "patchloft-cli: not backed up: presets 3 and 30\n");
    std::set<std::string> expected = PresetFiles(1, 32);
    expected.erase("preset-03.syx");
    expected.erase("preset-30.syx");
    EXPECT_EQ(FilesIn(out), expected);
    EXPECT_EQ(DataRequests(Sent()), 32U);
}

TEST_F(BackupAllTest, TargetsAreCheckedBeforeAnythingIsFetched)
{
    Start({&unit});
    const std::string old17 = (out / "preset-17.syx").string();
    const std::string old18 = (out / "preset-18.syx").string();
    WriteFile("presets/preset-17.syx", {0xF0, 0xF7});
    const CliRun refused = Run({"backup", "--preset", "all", out.string()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "patchloft-cli: File " + old17 + " exists; give --force to overwrite it; nothing was fetched\n");
    WriteFile("presets/preset-18.syx", {0xF0, 0xF7});
    const CliRun two = Run({"backup", "--preset", "all", out.string()});
    EXPECT_EQ(two.err, "patchloft-cli: 2 files exist (" + old17 + ", " + old18 +
                           "); give --force to overwrite them; nothing was fetched\n");
    // A directory that is not there is not made: a mistyped name scatters no files.
    const std::string missing = (dir / "missing").string();
    const CliRun none = Run({"backup", "--preset", "all", missing});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "patchloft-cli: Cannot write into directory " + missing + ": No such file or directory\n");
    const CliRun file = Run({"backup", "--preset", "all", old17});
    EXPECT_EQ(file.err, "patchloft-cli: " + old17 + " is not a directory: --preset all writes a file for each preset into one\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ReadFile(old17), (Bytes{0xF0, 0xF7}));

    const CliRun forced = Run({"backup", "--preset", "all", "--force", out.string()});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(ReadFile(old17), bcsim::BclFile(unit.Preset(17)));
    EXPECT_EQ(FilesIn(out), PresetFiles(1, 32));
}

TEST(BackupAllNames, FilesAndListsOfPresets)
{
    EXPECT_EQ(cli::PresetFileIn("d", 1, false), "d/preset-01.syx");
    EXPECT_EQ(cli::PresetFileIn("d/", 32, true), "d/preset-32.bcl");
    struct Case {
        std::vector<int> presets;
        std::string text;
    };
    const std::vector<Case> cases{
        {{7}, "7"},
        {{3, 30}, "3 and 30"},
        {{7, 8}, "7 and 8"},
        {{7, 8, 9}, "7 to 9"},
        {{3, 9, 12, 13, 14, 32}, "3, 9, 12 to 14 and 32"},
        {{1, 2, 5}, "1, 2 and 5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::PresetList(c.presets), c.text);
}

// patchloft-cli backup --preset all over a JACK server of the test's own, with every answer of the
// simulated controller coming twice, as over two routes to the program's input: the copy right
// behind each line, a whole dump behind, and further behind than one dump takes. Every preset's
// file holds that preset, never the copy of the one before.
#include "BcMessage.h"
#include "CliProcess.h"
#include "JackSimulator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace patchloft::test {
namespace {

// The preset a file holds, by the name the simulated unit gives each preset ("Sim preset 7").
std::string PresetNamedIn(const support::Bytes& file)
{
    const std::string text(file.begin(), file.end());
    const std::string mark = "'Sim preset ";
    const size_t at = text.find(mark);
    return at == std::string::npos ? "no preset" : text.substr(at + 1, text.find('\'', at + 1) - at - 1);
}

class BackupDoublingJackTest : public JackTest {};

TEST_F(BackupDoublingJackTest, EveryPresetFileHoldsItsOwnPresetWhenEachAnswerComesTwice)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds after;
    };
    const Case cases[] = {
        {"each line's copy right behind it", std::chrono::milliseconds(0)},
        {"the copy a little behind, among the lines", std::chrono::milliseconds(3)},
        {"the copy a whole dump behind", std::chrono::milliseconds(20)},
    };
    support::TempDir dir{"patchloft-backup-doubled"};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bcsim::SimulatedController unit;
        unit.SetFaults({.doubledAfter = c.after});
        JackSimulator sim("bcdouble", {&unit});
        const auto all = dir.Path() / ("all-" + std::to_string(++n));
        std::filesystem::create_directory(all);
        const CliResult run = RunCli({"backup", "--port", sim.OutputPort(), "--input", sim.InputPort(), "--preset",
                                      "all", all.string()},
                                     {}, std::chrono::seconds(60));
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (int preset = 1; preset <= 32; ++preset) {
            const auto file = all / ((preset < 10 ? "preset-0" : "preset-") + std::to_string(preset) + ".syx");
            const support::Bytes held = support::TempDir::Read(file);
            EXPECT_TRUE(held == bcsim::BclFile(unit.Preset(preset))) << file << " holds " << PresetNamedIn(held);
        }
        // Each preset was asked for once, and each answer did come twice.
        size_t requests = 0;
        for (const auto& arrived : sim.Sim().Arrived()) {
            const auto message = controller::ParseBcMessage(arrived.bytes);
            requests += message && message->command == 0x40 ? 1 : 0;
        }
        EXPECT_EQ(requests, 32U);
        EXPECT_EQ(sim.Sim().Emitted().size(), 2U * 32U * unit.Preset(1).size());
    }
}

}  // namespace
}  // namespace patchloft::test

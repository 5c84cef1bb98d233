// The real program sending to a port named and owned as a2jmidid's playback ports are (a client
// "a2j" of the test's own on a real JACK server): a2jmidid drops every event longer than 16
// bytes without a word, so a send with a longer message is refused before its first byte,
// whatever its options, and one of short messages goes as to any port.
#include "CliProcess.h"
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;
using namespace std::chrono_literals;

namespace patchloft::test {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kBridged = "BCR2000 [24] (playback): BCR2000 MIDI 1";
const std::string kBridgedPort = "a2j:" + kBridged;

using support::Joined;
using support::SysEx;

class JackCliBridgeLimitTest : public JackTest {
protected:
    support::TempDir dir{"patchloft-cli-a2j"};
};

TEST_F(JackCliBridgeLimitTest, ALongerMessageIsRefusedBeforeAnythingGoesAShortOneGoes)
{
    JackTestReceiver bridge("a2j", false, kBridged);
    ASSERT_EQ(bridge.PortName(), kBridgedPort);
    const std::string refusal = "patchloft-cli: The port " + kBridgedPort +
                                " carries at most 16 bytes a message (a2jmidid drops every longer JACK event on its way "
                                "to the ALSA sequencer, without a word); ";
    const struct {
        std::string name;
        std::vector<Bytes> file;
        std::vector<std::string> options;
        size_t longest;    // the longest message the refusal names; 0: the file goes
        bool store = false;  // that message is one of the store sequence
    } cases[] = {
        {"sixteen.syx", {SysEx(16)}, {}, 0},
        {"short.syx", {SysEx(4), SysEx(16, 2), SysEx(9, 3)}, {}, 0},
        {"twenty.syx", {SysEx(20)}, {}, 20},
        {"mixed.syx", {SysEx(4), SysEx(8), SysEx(17), SysEx(16)}, {}, 17},
        {"verify.syx", {SysEx(4), SysEx(30)}, {"--verify"}, 30},
        {"handshake.syx", {SysEx(30)}, {"--handshake"}, 30},
        // A file the port carries, and the store sequence it does not ("$store $05" is 20 bytes).
        {"store.syx", {SysEx(8)}, {"--preset", "5", "--controller", "bcr"}, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.Clear();
        std::vector<std::string> args{"send", "--port", kBridgedPort};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string file = dir.Write(c.name, Joined(c.file));
        args.push_back(file);
        const CliResult run = RunCli(args);
        if (c.longest == 0) {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.err, "");
            ASSERT_TRUE(bridge.WaitFor(c.file.size(), 5s));
            EXPECT_EQ(BytesOf(bridge.Messages()), c.file);
            continue;
        }
        EXPECT_EQ(run.code, 1) << run.err;
        const std::string longest = c.store ? "the longest of the store messages" : "the longest message of " + file;
        EXPECT_EQ(run.err, refusal + longest + " has " + std::to_string(c.longest) +
                               " bytes, so nothing was sent: connect the unit through the ALSA sequencer or PipeWire instead\n");
        EXPECT_FALSE(bridge.WaitFor(1, 300ms)) << "a message reached the port";
        EXPECT_TRUE(bridge.Events().empty());
    }
    EXPECT_EQ(bridge.Lost(), 0u);
}

// A request for receive that the port cannot carry fails before the port or the file is opened.
TEST_F(JackCliBridgeLimitTest, ALongRequestIsRefusedBeforeTheFileIsMade)
{
    JackTestReceiver bridge("a2j", false, kBridged);
    JackTestSender unit(UniqueClientName("a2junit"));
    const auto out = dir.Path() / "got.syx";
    const CliResult run = RunCli({"receive", "--request", dir.Write("request.syx", Joined({SysEx(8), SysEx(24)})),
                                  "--port", unit.PortName(), "--output", kBridgedPort, "--timeout", "0.5", out.string()});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("carries at most 16 bytes a message"));
    EXPECT_THAT(run.err, HasSubstr("request.syx has 24 bytes, so nothing was sent"));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(bridge.WaitFor(1, 300ms)) << "a message reached the port";
}

}  // namespace
}  // namespace patchloft::test

// patchloft-cli receive --request as a child process over a JACK server of the test's own,
// against a simulated synth: a JACK client that answers its dump request with a dump of
// several messages, each a while after the one before.
#include "CliProcess.h"
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

using testing::HasSubstr;
using namespace std::chrono_literals;

namespace patchloft::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A synth behind a MIDI interface: what the program sends arrives at "<name>:in", and once
// the last message of `request` has come, each message of `dump` leaves "out", `delay` after
// the one before (the first `delay` after the request). With `oneClient` both ports are one
// client's (as on USB), so the program pairs them; else they are two clients' ("-rx", "-tx").
class SimulatedSynth {
public:
    SimulatedSynth(std::vector<Bytes> request, std::vector<Bytes> dump, std::chrono::milliseconds delay,
                   bool oneClient = true)
        : FRequest(std::move(request)), FDump(std::move(dump)), FDelay(delay),
          FRx(UniqueClientName(oneClient ? "synth" : "synth-rx"), oneClient)
    {
        if (!oneClient)
            FTx.emplace(UniqueClientName("synth-tx"));
        FThread = std::thread([this] { Run(); });
    }
    ~SimulatedSynth()
    {
        FQuit = true;
        FThread.join();
    }
    SimulatedSynth(const SimulatedSynth&) = delete;
    SimulatedSynth& operator=(const SimulatedSynth&) = delete;

    std::string InPort() const { return FRx.PortName(); }
    std::string OutPort() { return Out().PortName(); }
    // The messages that arrived, in order.
    std::vector<Bytes> Arrived() const { return BytesOf(FRx.Messages()); }

private:
    JackTestSender& Out() { return FTx ? *FTx : FRx.Answers(); }
    void Run()
    {
        size_t seen = 0;
        while (!FQuit) {
            FRx.WaitFor(seen + 1, 50ms);
            const auto arrived = BytesOf(FRx.Messages());
            for (; seen < arrived.size(); ++seen) {
                if (seen + 1 < FRequest.size() || arrived[seen] != FRequest.back())
                    continue;
                for (const Bytes& message : FDump) {
                    const auto due = std::chrono::steady_clock::now() + FDelay;
                    while (!FQuit && std::chrono::steady_clock::now() < due)
                        std::this_thread::sleep_for(5ms);
                    Out().Send(message);
                }
            }
        }
    }

    const std::vector<Bytes> FRequest;
    const std::vector<Bytes> FDump;
    const std::chrono::milliseconds FDelay;
    JackTestReceiver FRx;
    std::optional<JackTestSender> FTx;
    std::atomic<bool> FQuit{false};
    std::thread FThread;
};

Bytes Joined(const std::vector<Bytes>& messages)
{
    Bytes all;
    for (const Bytes& m : messages)
        all.insert(all.end(), m.begin(), m.end());
    return all;
}

class JackRequestTest : public JackTest {
protected:
    // An identity request and a data request of a made-up synth, and its dump: a short
    // header, a long bulk message, and an end.
    const std::vector<Bytes> request{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xF0, 0x7D, 0x10, 0x11, 0x00, 0xF7}};
    const std::vector<Bytes> dump{{0xF0, 0x7D, 0x10, 0x12, 0x01, 0xF7}, support::SysEx(3000, 5),
                                  {0xF0, 0x7D, 0x10, 0x12, 0x7F, 0xF7}};
    support::TempDir dir{"patchloft-request-jack"};
};

// The answer is recorded whole, from its first message on: the input listens before the
// request goes out, also when the synth answers at once.
TEST_F(JackRequestTest, TheDumpAfterTheRequestIsRecordedWhole)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;
        std::vector<std::string> timeout;
    };
    const std::vector<Case> cases{
        {"an answer at once, the default timeout", 0ms, {}},
        // Each step well within the timeout (a loaded machine may be late by a second), the
        // three together longer than it.
        {"an answer in steps shorter than the timeout", 1200ms, {"--timeout", "3"}},
    };
    const std::string requestFile = dir.Write("request.syx", Joined(request));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedSynth synth(request, dump, c.delay);
        const auto path = dir.Path() / "dump.syx";
        std::filesystem::remove(path);
        std::vector<std::string> args{"receive", "--request", requestFile, "--port", synth.OutPort()};
        args.insert(args.end(), c.timeout.begin(), c.timeout.end());
        args.push_back(path.string());
        const auto start = std::chrono::steady_clock::now();
        const CliResult run = RunCli(args, {}, 60s);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(support::TempDir::Read(path), Joined(dump));
        EXPECT_EQ(synth.Arrived(), request) << "the request's messages, each once, in order";
        EXPECT_THAT(run.out, HasSubstr("Received 3 messages (3012 bytes) from " + synth.OutPort() + " into " +
                                       path.string() + "; nothing more came in " +
                                       (c.timeout.empty() ? "2.0 s" : "3.0 s") + "\n"));
        EXPECT_GE(took, 3 * c.delay + (c.timeout.empty() ? 2s : 3s)) << "it waited for the last message";
    }
}

TEST_F(JackRequestTest, NothingBackOrNoOutputToSendOnLeavesNoFile)
{
    const std::string requestFile = dir.Write("request.syx", Joined(request));
    const auto path = dir.Path() / "dump.syx";
    {
        SCOPED_TRACE("a synth that does not answer");
        SimulatedSynth mute(request, {}, 0ms);
        const CliResult run =
            RunCli({"receive", "--request", requestFile, "--port", mute.OutPort(), "--timeout", "0.5", path.string()});
        EXPECT_EQ(run.code, 1);
        EXPECT_THAT(run.err, HasSubstr("nothing came back to " + requestFile + " (sent to " + mute.InPort() + "); " +
                                       path.string() + " was not written\n"));
        EXPECT_EQ(mute.Arrived(), request);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    SCOPED_TRACE("a synth whose ports are two clients'");
    SimulatedSynth apart(request, dump, 0ms, false);
    const CliResult unpaired = RunCli({"receive", "--request", requestFile, "--port", apart.OutPort(), path.string()});
    EXPECT_EQ(unpaired.code, 1);
    EXPECT_THAT(unpaired.err,
                HasSubstr("No output port pairs with input port " + apart.OutPort() + "; give --output PORT"));
    EXPECT_TRUE(apart.Arrived().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    const CliResult named = RunCli(
        {"receive", "--request", requestFile, "--port", apart.OutPort(), "--output", apart.InPort(), path.string()});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(support::TempDir::Read(path), Joined(dump));
}

}  // namespace
}  // namespace patchloft::test

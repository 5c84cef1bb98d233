// The real program over a JACK server of the test's own, with receiving and sending clients
// of the test's own on the other side.
#include "CliProcess.h"
#include "ExampleFiles.h"
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;

namespace patchloft::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test has a fixture object of its own, so the directory and names such as got.syx are not
// shared between tests.
class JackCliTest : public JackTest {
protected:
    // True once the program has connected `port` (a sender of ours) to the input it opened.
    static bool WaitConnected(const std::string& port)
    {
        // The program opens its port in its own time, so this polls every 10 ms for up to 10 s. A
        // connection does not yet mean that messages are taken: a test that sends needs
        // WaitListening.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (JackConnections(port).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !JackConnections(port).empty();
    }

    support::TempDir dir{"patchloft-cli-jack"};
};

TEST_F(JackCliTest, PortsListsTheReceiverAndTheSender)
{
    // Both clients must exist before the program takes its list. To the program, a port that
    // receives is an output and one that sends is an input.
    JackTestReceiver rx(UniqueClientName("clirx"));
    JackTestSender tx(UniqueClientName("clitx"));
    const CliResult outputs = RunCli({"ports"});
    EXPECT_EQ(outputs.code, 0) << outputs.err;
    // The pattern wants a whole line: a number, a tab and the full port name. (^|\n) ties the
    // number to the start of a line, the first one included.
    EXPECT_THAT(outputs.out, testing::ContainsRegex("(^|\n)[0-9]+\t" + rx.PortName() + "\n"));
    EXPECT_THAT(outputs.out, testing::Not(HasSubstr(tx.PortName())));
    const CliResult inputs = RunCli({"ports", "--input"});
    EXPECT_EQ(inputs.code, 0) << inputs.err;
    EXPECT_THAT(inputs.out, testing::ContainsRegex("(^|\n)[0-9]+\t" + tx.PortName() + "\n"));
}

TEST_F(JackCliTest, SendByPartOfTheNameDeliversTheFileInOrderPaced)
{
    const std::string client = UniqueClientName("clirx");
    JackTestReceiver rx(client);
    const Bytes bytes = examples::GenericDump();
    const auto file = dir.Write("generic.syx", bytes);
    // Part of the name, in other letters' case.
    std::string part = client;
    // toupper is undefined for a negative char, hence the cast to unsigned char.
    for (char& c : part)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const CliResult run = RunCli({"send", "--port", part, file});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const auto expected = support::CutAtF7(bytes);
    ASSERT_TRUE(rx.WaitFor(expected.size(), std::chrono::seconds(5)));
    const auto got = rx.Messages();
    EXPECT_EQ(BytesOf(got), expected);
    // The pause counts from the end of one message to the start of the next: after an end at 40000
    // us, the next may start at 55000 us at the earliest, less the slack granted for the server.
    // The first message has none before it, so i starts at 1.
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_GE(got[i].startUs - got[i - 1].endUs, 15000 - FServer.SlackUs()) << "before message " << i + 1;
    EXPECT_EQ(rx.Lost(), 0u);
}

TEST_F(JackCliTest, StoreSequenceAloneIsTheWorkedExample)
{
    const std::string client = UniqueClientName("clirx");
    JackTestReceiver rx(client);
    const CliResult run = RunCli({"send", "--port", client, "--preset", "5", "--controller", "bcf"});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(rx.WaitFor(3, std::chrono::seconds(5)));
    const std::vector<Bytes> expected = {
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72, 0x65, 0x76, 0x20, 0x46, 0x31, 0xF7},
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x73, 0x74, 0x6F, 0x72, 0x65, 0x20, 0x24, 0x30,
         0x35, 0xF7},
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, 0x24, 0x65, 0x6E, 0x64, 0xF7},
    };
    // The wait for a fourth message comes before the comparison, so a late extra one would show in
    // both.
    EXPECT_FALSE(rx.WaitFor(4, std::chrono::milliseconds(200))) << "nothing after the three";
    EXPECT_EQ(BytesOf(rx.Messages()), expected);
}

// With real ports listed, --monitor still sends only to the built-in monitor: the JACK port,
// which a plain send takes as the one port, gets nothing, and the monitor prints every message
// of the file and of the store sequence, in order.
TEST_F(JackCliTest, MonitorTakesTheSendWhateverPortsAreListed)
{
    const std::string client = UniqueClientName("clirx");
    JackTestReceiver rx(client);
    const std::string example = std::string(PATCHLOFT_EXAMPLES_DIR) + "/bcr2000-preset.syx";
    const CliResult run = RunCli({"send", "--monitor", "--preset", "5", "--controller", "bcr", example});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto messages = support::CutAtF7(examples::Bcr2000Preset());
    const auto lines = Lines(run.out);
    // One line for each message of the file and three for the store sequence. The code below
    // indexes the lines, so a wrong count has to stop the test here.
    ASSERT_EQ(lines.size(), messages.size() + 3) << run.out;
    for (size_t i = 0; i < messages.size(); ++i) {
        char length[32];
        // A message of 40 bytes has to show " ms  40 bytes  F0 " on the line at its own place.
        std::snprintf(length, sizeof length, " ms  %zu bytes  F0 ", messages[i].size());
        EXPECT_THAT(lines[i], HasSubstr(length)) << "message " << i + 1;
    }
    EXPECT_THAT(lines.front(), testing::EndsWith("BCL 0: $rev R1"));
    // The store lines follow the file's, at messages.size(), + 1 and + 2; this is the middle one.
    EXPECT_THAT(lines[messages.size() + 1], testing::EndsWith("BCL 1: $store $05"));
    EXPECT_FALSE(rx.WaitFor(1, std::chrono::milliseconds(300))) << "nothing reached the JACK port";
}

// Ports of another Patchloft (here two more patchloft-cli: one receiving, one sending) are
// connections of its own, never ports to offer: neither list shows them. Clients of someone
// else's that are merely called like ours are listed as any other.
TEST_F(JackCliTest, AnotherPatchloftsPortsAreNotListed)
{
    JackTestReceiver namedLikeUs("Patchloft");
    JackTestReceiver renamedLikeUs("Patchloft-01");  // as jackd2 renames a second "Patchloft"
    JackTestReceiver rx(UniqueClientName("clirx"));
    JackTestSender tx(UniqueClientName("clitx"));

    // With --timeout 0 this program runs until the interrupt at the end, so its input port is
    // there while the lists are taken.
    CliProcess receiving({"receive", "--port", tx.PortName(), "--timeout", "0", (dir.Path() / "got.syx").string()});
    ASSERT_TRUE(WaitConnected(tx.PortName())) << "the receiving program's input port";
    // Sends long enough (200 messages, each with its 15 ms) for the lists to be taken meanwhile.
    Bytes many;
    // The mask keeps the data byte below 0x80, as SysEx requires: i = 130 gives 2. 200 messages at
    // 15 ms take about 3 s.
    for (int i = 0; i < 200; ++i)
        many.insert(many.end(), {0xF0, 0x7D, static_cast<uint8_t>(i & 0x7F), 0xF7});
    CliProcess sending({"send", "--port", rx.PortName(), dir.Write("many.syx", many)});
    ASSERT_TRUE(rx.WaitFor(1, std::chrono::seconds(10))) << "the sending program's output port";
    // The far ends of these connections are the two programs' own ports, whose names the test
    // cannot know beforehand. Exactly one each makes [0] below valid and unambiguous.
    const auto receivingPorts = JackConnections(tx.PortName());
    const auto sendingPorts = JackConnections(rx.PortName());
    ASSERT_EQ(receivingPorts.size(), 1u);
    ASSERT_EQ(sendingPorts.size(), 1u);

    // Both lists have to be taken while the two programs still run: once they end, their ports are
    // gone and the checks for absence would pass without proving anything.
    const CliResult outputs = RunCli({"ports"});
    const CliResult inputs = RunCli({"ports", "--input"});
    EXPECT_EQ(outputs.code, 0) << outputs.err;
    EXPECT_EQ(inputs.code, 0) << inputs.err;
    EXPECT_THAT(outputs.out, HasSubstr("\t" + rx.PortName() + "\n"));
    EXPECT_THAT(outputs.out, HasSubstr("\t" + namedLikeUs.PortName() + "\n"));
    EXPECT_THAT(outputs.out, HasSubstr("\t" + renamedLikeUs.PortName() + "\n"));
    EXPECT_THAT(outputs.out, testing::Not(HasSubstr(receivingPorts[0]))) << "the receiving program's input";
    EXPECT_THAT(inputs.out, HasSubstr("\t" + tx.PortName() + "\n"));
    EXPECT_THAT(inputs.out, testing::Not(HasSubstr(sendingPorts[0]))) << "the sending program's output";

    // The sender ends by itself after its last message; the receiver needs the interrupt, and 130
    // is 128 + 2 for SIGINT.
    EXPECT_EQ(sending.Wait().code, 0);
    receiving.Interrupt();
    EXPECT_EQ(receiving.Wait().code, 130);
}

TEST_F(JackCliTest, ErrorsGiveTheirMessageAndExitStatus)
{
    const std::string client = UniqueClientName("clirx");
    JackTestReceiver rx(client);
    const std::string missing = (dir.Path() / "missing.syx").string();
    const CliResult unknown = RunCli({"send", "--port", "no-such-synth", std::string(PATCHLOFT_EXAMPLES_DIR) +
                                                                             "/bcr2000-preset.syx"});
    EXPECT_EQ(unknown.code, 1);
    // The list of ports after this start depends on the server, so only the receiver's name is
    // looked for in it.
    EXPECT_THAT(unknown.err, testing::StartsWith("patchloft-cli: No output port matches \"no-such-synth\" (the ports: "));
    EXPECT_THAT(unknown.err, HasSubstr(rx.PortName()));

    const CliResult gone = RunCli({"send", "--port", client, missing});
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.err, "patchloft-cli: Cannot open file " + missing + ": No such file or directory\n");

    const std::string cut = std::string(PATCHLOFT_EXAMPLES_DIR) + "/cut-short.syx";
    // The whole messages still go although the exit status is 1: the warning concerns only the 9
    // bytes left over.
    const CliResult shortFile = RunCli({"send", "--port", client, cut});
    EXPECT_EQ(shortFile.code, 1);
    EXPECT_EQ(shortFile.err, "patchloft-cli: warning: 9 bytes after the last F7 of " + cut +
                                 " were not sent: the file may be cut short\n");
    // Six messages and no seventh. The receiver was not cleared in between, so the comparison also
    // shows that the two failed sends before delivered nothing.
    ASSERT_TRUE(rx.WaitFor(6, std::chrono::seconds(5)));
    EXPECT_FALSE(rx.WaitFor(7, std::chrono::milliseconds(200)));
    EXPECT_EQ(BytesOf(rx.Messages()), support::CutAtF7(examples::CutShort()));
}

TEST_F(JackCliTest, ReceiveWritesExactlyWhatASenderSends)
{
    const std::string client = UniqueClientName("clitx");
    JackTestSender tx(client);
    const auto path = dir.Path() / "got.syx";
    const auto receiving = StartReceive({"--port", client, "--timeout", "1.5", path.string()});
    CliProcess& process = *receiving;
    // The program connects our sender to its own port when it opens it.
    ASSERT_TRUE(WaitListening(process)) << "the program did not listen to " << tx.PortName() << "\n" << process.Err();
    ASSERT_FALSE(JackConnections(tx.PortName()).empty()) << "the program did not connect to " << tx.PortName();

    // A message of 2 + 5000 + 1 = 5003 bytes with another before and after it, so a lost or
    // misplaced piece would show in the comparison with the file.
    Bytes big = {0xF0, 0x7D};
    for (int i = 0; i < 5000; ++i)
        big.push_back(static_cast<uint8_t>(i & 0x7F));
    big.push_back(0xF7);
    // The third message is the first of the preset, whose text the check for "BCL 0: $rev R1"
    // expects in the output.
    const std::vector<Bytes> messages = {{0xF0, 0x7D, 0x01, 0xF7}, big, support::CutAtF7(examples::Bcr2000Preset())[0]};
    Bytes all;
    for (const auto& m : messages) {
        tx.Send(m);
        all.insert(all.end(), m.begin(), m.end());
    }
    ASSERT_TRUE(tx.WaitSent(std::chrono::seconds(5)));

    const CliResult run = process.Wait(std::chrono::seconds(20));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(support::TempDir::Read(path), all);
    EXPECT_THAT(run.out, HasSubstr("  BCL 0: $rev R1\n"));
    EXPECT_THAT(run.out, HasSubstr("Received 3 messages (" + std::to_string(all.size()) + " bytes) from "));
}

TEST_F(JackCliTest, ReceiveStopsOnCtrlCWithWhatCameOnDisk)
{
    const std::string client = UniqueClientName("clitx");
    JackTestSender tx(client);
    const auto path = dir.Path() / "got.syx";
    const auto receiving = StartReceive({"--port", client, "--timeout", "0", path.string()});
    CliProcess& process = *receiving;
    ASSERT_TRUE(WaitListening(process)) << "the program did not listen to " << tx.PortName() << "\n" << process.Err();
    ASSERT_FALSE(JackConnections(tx.PortName()).empty()) << "the program did not connect to " << tx.PortName();

    const Bytes message = {0xF0, 0x7D, 0x11, 0x22, 0xF7};
    tx.Send(message);
    ASSERT_TRUE(tx.WaitSent(std::chrono::seconds(20)));
    // The interrupt must not overtake the message: the printed line proves that the program has
    // taken it.
    ASSERT_TRUE(process.WaitForOutputLines(1, std::chrono::seconds(20))) << "the message is shown as it comes";
    process.Interrupt();
    const CliResult run = process.Wait(std::chrono::seconds(20));
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_EQ(support::TempDir::Read(path), message);
    EXPECT_THAT(run.out, HasSubstr("Received 1 message (5 bytes) from "));
}

// With no timeout, the command must still end when nothing more can come: its source goes
// away, or the server shuts down. That is a failure, not the end of the input.
TEST_F(JackCliTest, ReceiveEndsAtOnceWhenItsSourceOrTheServerGoes)
{
    // `end` gets the unique_ptr by reference so that it can destroy the sender itself. `text` gets
    // the port's name, which is known only once the round has made its client.
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<JackTestSender>&, JackServer&)> end;
        std::function<std::string(const std::string& port)> text;
    };
    // The order matters: the second case stops the fixture's one server, so no case that needs it
    // may follow.
    const std::vector<Case> cases = {
        {"the sending client ends", [](auto& tx, JackServer&) { tx.reset(); },
         [](const std::string& port) { return "JACK: the port " + port + " is no longer connected"; }},
        // The sender stays: only the server's end is there to be noticed.
        {"the server shuts down", [](auto&, JackServer& server) { server.Stop(); },
         [](const std::string&) { return std::string("JACK: the server has shut down"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string client = UniqueClientName("clitx");
        auto tx = std::make_unique<JackTestSender>(client);
        // A copy of the name, because tx may be empty by the time the error text is built.
        const std::string port = tx->PortName();
        const auto path = dir.Path() / "got.syx";
        // The file of the round before would otherwise satisfy the check of what is on disk, as
        // both rounds send the same message.
        std::filesystem::remove(path);
        const auto receiving = StartReceive({"--port", client, "--timeout", "0", path.string()});
        CliProcess& process = *receiving;
        ASSERT_TRUE(WaitListening(process)) << "the program did not listen to " << port << "\n" << process.Err();
        ASSERT_FALSE(JackConnections(port).empty()) << "the program did not connect to " << port;

        const Bytes message = {0xF0, 0x7D, 0x33, 0xF7};
        tx->Send(message);
        ASSERT_TRUE(process.WaitForOutputLines(1, std::chrono::seconds(20))) << "the message is shown as it comes";
        // The clock starts before the end is caused, so the 3 s below cover the shutdown itself as
        // well. Wait allows 15 s, so a program that is merely slow still shows its own exit
        // status.
        const auto ended = std::chrono::steady_clock::now();
        c.end(tx, FServer);
        const CliResult run = process.Wait(std::chrono::seconds(15));
        // At once: not after a stall margin, nor never.
        EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(3));
        // 1 marks a failure; an end by timeout gives 0 and Ctrl-C gives 130.
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_EQ(support::TempDir::Read(path), message) << "what came before is on disk";
        EXPECT_THAT(run.out, HasSubstr("Received 1 message (4 bytes) from "));
        EXPECT_THAT(run.err, HasSubstr("failed: " + c.text(port) + "\n"));
    }
}

// A server that goes while the program sends ends the send at once, with the reason.
TEST_F(JackCliTest, SendEndsAtOnceWhenTheServerShutsDown)
{
    const std::string client = UniqueClientName("clirx");
    JackTestReceiver rx(client);
    // At MIDI's 3125 bytes a second, 70000 bytes last 22.4 s, which leaves time to stop the server
    // in the middle of the message.
    const auto file = dir.Write("long.syx", support::SysEx(70000));  // 22 s on a cable
    CliProcess process({"send", "--port", client, file});
    // The first piece arrives once the program sends.
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rx.Events().empty() && std::chrono::steady_clock::now() < started)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(rx.Events().empty()) << "nothing arrived";
    const auto ended = std::chrono::steady_clock::now();
    FServer.StopKeepingName();  // no other test's server takes the name meanwhile
    const CliResult run = process.Wait(std::chrono::seconds(15));
    // Under 3 s shows that the program did not play out the rest of the message.
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(3));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("JACK: the server has shut down"));
}

}  // namespace
}  // namespace patchloft::test

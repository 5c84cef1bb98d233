// Sending a file message by message through the port layer to the in-process backend.
#include "Exception.h"
#include "LoaderTestSupport.h"
#include "MemoryStream.h"
#include "SendFile.h"
#include "SysExFile.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;

using namespace std::chrono_literals;

namespace {

// Runs bytes through the whole way from disk to port: a case is written to a temporary file,
// loaded into one stream and sent by loader::SendFile, which puts one message at a time into a
// second stream, the packet. What the in-process backend recorded is then compared with the
// expected messages, counts and pauses. The table fixes where the bytes are cut; the single tests
// below it cover repeated sending, progress, stopping, send errors and the hooks that take the
// place of port and sleep.
struct FileCase {
    const char* name;
    Bytes file;
    // Joined in order and followed by the trailing bytes, these give the file again: in
    // TrailingBytesAreNotSent 3 + 3 bytes go out and 3 of the 9 stay behind.
    std::vector<Bytes> messages;  // what goes out, in order
    int64_t trailing;             // bytes after the last F7, not sent
};

class SendFileCases : public VirtualPortTest, public testing::WithParamInterface<FileCase> {};

TEST_P(SendFileCases, SendsEachCompleteMessageWithAPauseAfterIt)
{
    const FileCase& c = GetParam();
    TMemoryStream file;
    TMemoryStream packet;
    loader::LoadSysExFile(file, WriteFile("case.syx", c.file));

    // Taken from the backend's own clock, so that it can be compared with the begin and end the
    // backend notes for each call.
    const auto started = mmsys::VirtualBackend::Clock::now();
    const auto result = loader::SendFile(file, packet, kPort);
    const auto finished = mmsys::VirtualBackend::Clock::now();

    EXPECT_EQ(Sent(), c.messages);
    EXPECT_EQ(result.messagesSent, static_cast<int>(c.messages.size()));
    // The sum serves twice: as the expected count of bytes sent and, at the end, as the expected
    // position in the file.
    int64_t bytes = 0;
    for (const auto& m : c.messages)
        bytes += static_cast<int64_t>(m.size());
    EXPECT_EQ(result.bytesSent, bytes);
    EXPECT_EQ(result.trailingBytes, c.trailing);
    EXPECT_FALSE(result.stopped);
    // Compares neighbouring messages, so a row with fewer than two messages checks nothing here;
    // the pause after the last one needs the check that follows.
    ExpectPausesAtLeast(loader::kMessagePause);
    // The pause follows the last message too.
    if (!c.messages.empty())
        EXPECT_GE(finished - backend->Calls("long").back().end, loader::kMessagePause);
    else
        EXPECT_LT(finished - started, loader::kMessagePause);
    // The file itself is not changed by sending it.
    ASSERT_EQ(file.Size(), static_cast<int64_t>(c.file.size()));
    EXPECT_EQ(Bytes(file.Memory(), file.Memory() + file.Size()), c.file);
    // The position is left behind the last complete message, where the trailing bytes begin: 6 in
    // TrailingBytesAreNotSent, 0 in NoF7AtAll.
    EXPECT_EQ(file.Position(), bytes);
}

// The pause counts from each message's start plus its cable time, so the port layer's own
// lateness is not added to it; a port that takes clearly longer than the cable (a slow device)
// still gets the pause after it came back, less at most the port layer's wake-up lateness.
TEST_F(VirtualPortTest, AfterAPortSlowerThanTheCableThePauseStillFollows)
{
    TMemoryStream file;
    TMemoryStream packet;
    Bytes bytes;
    // A MIDI cable carries 31250 bits a second and 10 bits for a byte, so 4 bytes take 40 / 31250
    // s = 1.28 ms, far less than the 30 ms the port is made to take below.
    for (uint8_t i = 0; i < 4; ++i)
        bytes.insert(bytes.end(), {0xF0, 0x7D, i, 0xF7});  // 1.28 ms each on a cable
    loader::LoadSysExFile(file, WriteFile("slow.syx", bytes));
    backend->SetSendDelay(std::chrono::milliseconds(30));
    loader::SendFile(file, packet, kPort);
    const auto calls = backend->Calls("long");
    // With fewer than two calls the loop below would compare nothing and the test would pass
    // without a check.
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].begin - calls[i - 1].end, loader::kMessagePause - std::chrono::microseconds(500))
            << "before message " << i + 1;
        // From start to start the port's 30 ms and the pause add up. Unlike the gap above, this
        // also fails if the delay had no effect.
        EXPECT_GE(calls[i].begin - calls[i - 1].begin, 30ms + loader::kMessagePause - std::chrono::microseconds(500));
    }
}

// The cut comes after each F7 and does not look for F0: the two 00 bytes between messages go out
// at the head of the next one, and an F7 with nothing before it is a message of one byte. The last
// argument names each test after its row, so row names must differ and hold just letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Files, SendFileCases,
    testing::Values(
        FileCase{"OneMessage", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}, 0},
        FileCase{"ThreeMessagesInFileOrder",
                 {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x02, 0xF7, 0xF0, 0x03, 0x03, 0x03, 0xF7},
                 {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0x02, 0xF7}, {0xF0, 0x03, 0x03, 0x03, 0xF7}},
                 0},
        FileCase{"BeginsWithF7", {0xF7, 0xF0, 0x01, 0xF7}, {{0xF7}, {0xF0, 0x01, 0xF7}}, 0},
        FileCase{"F7AfterF7", {0xF0, 0x01, 0xF7, 0xF7}, {{0xF0, 0x01, 0xF7}, {0xF7}}, 0},
        FileCase{"BytesBetweenMessagesLeadTheNext",
                 {0xF0, 0x01, 0xF7, 0x00, 0x00, 0xF0, 0x02, 0xF7},
                 {{0xF0, 0x01, 0xF7}, {0x00, 0x00, 0xF0, 0x02, 0xF7}},
                 0},
        FileCase{"TrailingBytesAreNotSent",
                 {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0x04},
                 {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}},
                 3},
        FileCase{"NoF7AtAll", {0xF0, 0x01, 0x02}, {}, 3},
        FileCase{"EmptyFile", {}, {}, 0}),
    [](const testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

class SendFileTest : public VirtualPortTest {};

TEST_F(SendFileTest, SendingTwiceStartsAgainFromTheFirstByte)
{
    TMemoryStream file;
    TMemoryStream packet;
    loader::LoadSysExFile(file, WriteFile("two.syx", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}));
    loader::SendFile(file, packet, kPort);
    // The first call left the position at 6, the end of the file. The messages come out again
    // because SendFile goes back to the start by itself.
    loader::SendFile(file, packet, kPort);
    EXPECT_THAT(Sent(), ElementsAre(Bytes{0xF0, 0x01, 0xF7}, Bytes{0xF0, 0x02, 0xF7}, Bytes{0xF0, 0x01, 0xF7},
                                    Bytes{0xF0, 0x02, 0xF7}));
    // Four messages passed through the packet and it holds 3 bytes: its content is replaced for
    // each message, not added to.
    EXPECT_EQ(Bytes(packet.Memory(), packet.Memory() + packet.Size()), (Bytes{0xF0, 0x02, 0xF7}));
}

TEST_F(SendFileTest, ProgressCountsMessagesAndBytesAndCanStopAfterTheCurrentMessage)
{
    TMemoryStream file;
    TMemoryStream packet;
    loader::LoadSysExFile(file, WriteFile("three.syx", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x02, 0xF7, 0xF0, 0x03, 0xF7, 0x55}));
    std::vector<loader::SendProgress> seen;
    int pauses = 0;
    loader::SendHooks hooks;
    // With this hook each pause arrives as a call carrying the full kMessagePause, so pauses are
    // counted without waiting for them.
    hooks.sleep = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, loader::kMessagePause);
        ++pauses;
    };
    const auto result = loader::SendFile(
        file, packet, kPort,
        [&](const loader::SendProgress& p) {
            seen.push_back(p);
            // Asked after each message, counted from 1: 1 < 2 goes on, 2 < 2 is false and the
            // third message stays unsent.
            return p.message < 2;  // stop after the second
        },
        hooks);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, 1);
    EXPECT_EQ(seen[0].messages, 3);
    EXPECT_EQ(seen[0].bytesSent, 3);
    // 3 + 4 + 3: the trailing 55 is left out of the total, so progress can reach it.
    EXPECT_EQ(seen[0].bytesTotal, 10);
    EXPECT_EQ(seen[1].message, 2);
    EXPECT_EQ(seen[1].bytesSent, 7);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.messagesSent, 2);
    EXPECT_EQ(result.bytesSent, 7);
    // Counted from the last F7 of the file, not from where the sending stopped; the 3 bytes of the
    // unsent third message are not in it.
    EXPECT_EQ(result.trailingBytes, 1);
    EXPECT_EQ(pauses, 2);  // the message it stopped after still gets its pause
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(SendFileTest, AskingToStopAfterTheLastMessageIsNotAStop)
{
    TMemoryStream file;
    TMemoryStream packet;
    loader::LoadSysExFile(file, WriteFile("one.syx", {0xF0, 0x01, 0xF7}));
    // The answer is "do not go on", but no message is left to hold back, so the result counts as a
    // full sending.
    const auto result = loader::SendFile(file, packet, kPort, [](const loader::SendProgress&) { return false; });
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.messagesSent, 1);
}

TEST_F(SendFileTest, ASendErrorOnTheSecondOfThreeStopsThere)
{
    TMemoryStream file;
    TMemoryStream packet;
    loader::LoadSysExFile(file, WriteFile("three.syx", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7}));
    try {
        // The callback runs once the first message is out and makes the next send fail. Setting
        // the failure before SendFile would hit the first message instead.
        loader::SendFile(file, packet, kPort, [&](const loader::SendProgress&) {
            backend->FailNext("long", mmsys::Status::Fail("The synth went away"));
            return true;
        });
        // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
        FAIL() << "the send error was not raised";
    } catch (const Exception& e) {
        EXPECT_THAT(e.Message(), HasSubstr("The synth went away"));
    }
    // The first went out, the second was tried and failed, the third was never tried.
    EXPECT_THAT(Sent(), ElementsAre(Bytes{0xF0, 0x01, 0xF7}, Bytes{0xF0, 0x02, 0xF7}));
    // The position is 3 + 3, behind the message that failed: it has moved on before a send
    // succeeds, so it does not tell how many messages went out.
    EXPECT_EQ(file.Position(), 6);
}

TEST_F(SendFileTest, APortThatIsNotOpenRaisesThePlatformTextAndSendsNothing)
{
    // TearDown asks for the port's handle before closing, so closing it early here does not lead
    // to a second close.
    MidiOutput()->Close(kPort);
    TMemoryStream file;
    TMemoryStream packet;
    loader::LoadSysExFile(file, WriteFile("one.syx", {0xF0, 0x01, 0xF7}));
    try {
        loader::SendFile(file, packet, kPort);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The MIDI port handle is not valid: the port is not open");
    }
    // Unlike a send that fails in the backend, which is recorded as tried, this one does not get
    // that far.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SendFileTest, AnInjectedSenderGetsEachMessageInsteadOfThePort)
{
    TMemoryStream file;
    TMemoryStream packet;
    loader::LoadSysExFile(file, WriteFile("two.syx", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}));
    std::vector<std::pair<int, Bytes>> got;
    loader::SendHooks hooks;
    // The bytes are copied during the call, because the packet is filled anew for the next
    // message.
    hooks.send = [&](int port, TMemoryStream& s) { got.emplace_back(port, Bytes(s.Memory(), s.Memory() + s.Size())); };
    hooks.sleep = [](std::chrono::milliseconds) {};
    // The backend has a single output port, so 7 is not one of them; the number is handed to the
    // hook as it is. The empty progress callback means nobody is asked whether to go on.
    loader::SendFile(file, packet, 7, {}, hooks);
    EXPECT_THAT(got, ElementsAre(std::pair<int, Bytes>{7, {0xF0, 0x01, 0xF7}}, std::pair<int, Bytes>{7, {0xF0, 0x02, 0xF7}}));
    EXPECT_TRUE(Sent().empty());
}

}  // namespace

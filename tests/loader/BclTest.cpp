// BCL messages and the store sequence, sent through the port layer to the in-process backend.
#include "Bcl.h"
#include "Exception.h"
#include "LoaderTestSupport.h"
#include "MemoryStream.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

Bytes Content(const TMemoryStream& s) { return support::BytesOf(s); }

// The worked example: preset 5 on a BCF-2000.
const Bytes kRevF1{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72, 0x65, 0x76, 0x20, 0x46, 0x31, 0xF7};
// Nine bytes come before the text: F0, the maker 00 20 32, device and model 7F 7F, the command 20
// and the index in two bytes, here 00 01. F7 ends the message.
const Bytes kStore05{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x73,
                     0x74, 0x6F, 0x72, 0x65, 0x20, 0x24, 0x30, 0x35, 0xF7};
const Bytes kEnd{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, 0x24, 0x65, 0x6E, 0x64, 0xF7};

// Holds the packet, line and index that a sequence works on, so a test can set them beforehand and
// see afterwards how far the sequence got.
class BclTest : public VirtualPortTest {
protected:
    // The store sequence on the test's port, with the packet, line and index below.
    void Store(int preset, loader::Controller controller, const loader::SendHooks& hooks = {})
    {
        loader::StoreSequence(packet, line, index, preset, controller, kPort, hooks);
    }

    TMemoryStream packet;
    std::string line;
    int index = 0;
};

TEST_F(BclTest, StoreSequenceOfPreset5OnABcf2000IsTheWorkedExampleByteForByte)
{
    // A leftover index must not matter: the sequence numbers its lines from 0 and ends with 3, the
    // index after its last line.
    index = 99;
    Store(5, loader::Controller::BCF2000);

    EXPECT_THAT(Sent(), ElementsAre(kRevF1, kStore05, kEnd));
    EXPECT_EQ(line, "$end");
    EXPECT_EQ(index, 3);
    EXPECT_EQ(Content(packet), kEnd);
    size_t total = 0;
    for (const auto& m : Sent())
        total += m.size();
    // Each message is ten bytes plus its text: 17 for the 7 characters of $rev F1, 20 for $store
    // $05 and 14 for $end.
    EXPECT_EQ(total, 51u);
}

TEST_F(BclTest, TheStoreSequenceMakesNoPause)
{
    loader::SendHooks hooks;
    int pauses = 0;
    // Stands in for the real wait, so a pause would be counted rather than slept.
    hooks.sleep = [&](std::chrono::milliseconds) { ++pauses; };
    Store(1, loader::Controller::BCR2000, hooks);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(BclTest, TwoSequencesInARowBothCarryIndexes0To2)
{
    Store(5, loader::Controller::BCF2000);
    // The first run leaves index at 3, and the second must still start from 0.
    Store(5, loader::Controller::BCF2000);
    EXPECT_THAT(Sent(), ElementsAre(kRevF1, kStore05, kEnd, kRevF1, kStore05, kEnd));
}

struct LinesCase {
    int preset;
    loader::Controller controller;
    std::array<std::string, 3> lines;
};

class StoreLines : public testing::TestWithParam<LinesCase> {};

TEST_P(StoreLines, AreRevStoreInTwoUpperCaseHexDigitsAndEnd)
{
    const auto& c = GetParam();
    EXPECT_EQ(loader::StoreSequenceLines(c.preset, c.controller), c.lines);
}

// Preset 10 shows the upper-case letter and the leading zero (0A); 32 is the highest preset and
// shows that the digits are hexadecimal (20).
INSTANTIATE_TEST_SUITE_P(
    Presets, StoreLines,
    testing::Values(LinesCase{1, loader::Controller::BCR2000, {"$rev R1", "$store $01", "$end"}},
                    LinesCase{5, loader::Controller::BCF2000, {"$rev F1", "$store $05", "$end"}},
                    LinesCase{10, loader::Controller::BCF2000, {"$rev F1", "$store $0A", "$end"}},
                    LinesCase{32, loader::Controller::BCR2000, {"$rev R1", "$store $20", "$end"}}));

TEST(StoreLinesRange, PresetsOutside1To32AreRefusedBeforeAnythingIsSent)
{
    // 0 and 33 lie just outside the range. ADD_FAILURE, unlike FAIL, lets the remaining presets
    // run.
    for (const int preset : {0, 33, -1}) {
        try {
            loader::StoreSequenceLines(preset, loader::Controller::BCR2000);
            ADD_FAILURE() << "preset " << preset << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Preset must be 1 to 32 (" + std::to_string(preset) + ")");
        }
    }
}

TEST_F(BclTest, AStoreSequenceOutside1To32SendsNothingAndLeavesItsStateAsItWas)
{
    for (const int preset : {0, 33}) {
        // Sets up the state as after a line sent with index 7, so 8 comes next. The preset must be
        // checked before any of the three is touched.
        loader::FrameBclLine(packet, "$rev R1", 7);
        const Bytes before = Content(packet);
        line = "$rev R1";
        index = 8;
        EXPECT_THROW(Store(preset, loader::Controller::BCR2000), Exception) << "preset " << preset;
        EXPECT_EQ(Content(packet), before);
        EXPECT_EQ(line, "$rev R1");
        EXPECT_EQ(index, 8);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(BclTest, ABcr2000Preset32SequenceDiffersOnlyInItsLines)
{
    Store(32, loader::Controller::BCR2000);
    Bytes rev = kRevF1;
    // The text starts at offset 9, so the F of "$rev F1" is at 14 and the two digits of "$store
    // $05" are at 17 and 18.
    rev[14] = 'R';
    Bytes store = kStore05;
    store[17] = '2';
    store[18] = '0';
    EXPECT_THAT(Sent(), ElementsAre(rev, store, kEnd));
}

struct FrameCase {
    int index;
    uint8_t high;
    uint8_t low;
};

class FrameIndex : public testing::TestWithParam<FrameCase> {};

// SysEx data bytes must stay below 80 hex, so the index is sent as index / 128 and index % 128:
// 128 gives 01 00, and 16383, the largest that fits, gives 7F 7F.
TEST_P(FrameIndex, SplitsTheIndexIntoTwoSevenBitParts)
{
    TMemoryStream s;
    loader::FrameBclLine(s, "$end", GetParam().index);
    EXPECT_EQ(Content(s), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, GetParam().high, GetParam().low, '$', 'e',
                                 'n', 'd', 0xF7}));
}

INSTANTIATE_TEST_SUITE_P(Indexes, FrameIndex,
                         testing::Values(FrameCase{0, 0x00, 0x00}, FrameCase{2, 0x00, 0x02}, FrameCase{127, 0x00, 0x7F},
                                         FrameCase{128, 0x01, 0x00}, FrameCase{16383, 0x7F, 0x7F}));

TEST(FrameBclLine, AnEmptyLineIsTenBytesAndOldContentIsDropped)
{
    TMemoryStream s;
    // A longer line is framed first, so any bytes left over from it would show after the short
    // one.
    loader::FrameBclLine(s, std::string(40, 'x'), 0);
    loader::FrameBclLine(s, "", 3);
    EXPECT_EQ(Content(s), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x03, 0xF7}));
}

TEST_F(BclTest, SendBclLineCountsOnlyMessagesThatWentOut)
{
    index = 128;
    loader::SendBclLine(packet, "$rev R1", index, kPort);
    EXPECT_EQ(index, 129);
    // The index moves on only after a successful send, so the failed line keeps 129 as its number.
    backend->FailNext("long", mmsys::Status::Fail("The controller went away"));
    EXPECT_THROW(loader::SendBclLine(packet, "$end", index, kPort), Exception);
    EXPECT_EQ(index, 129);
}

TEST_F(BclTest, ASendErrorOnMessage2Of3StopsTheSequenceThere)
{
    loader::SendHooks hooks;
    int calls = 0;
    // Arms the failure just before the second message, then sends through the real output, so the
    // error takes the normal path through the port layer.
    hooks.send = [&](int port, TMemoryStream& s) {
        if (++calls == 2)
            backend->FailNext("long", mmsys::Status::Fail("The controller went away"));
        MidiOutput()->SendSysEx(port, &s);
    };
    try {
        Store(5, loader::Controller::BCF2000, hooks);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_THAT(e.Message(), HasSubstr("The controller went away"));
    }
    EXPECT_THAT(Sent(), ElementsAre(kRevF1, kStore05));  // the second was tried and failed
    // Only the first message counted. The line is set before the send and the index raised after
    // it, so together they name the line that failed.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(line, "$store $05");
}

TEST(ParseBclMessage, GivesTheIndexAndLineOfABclMessageOnly)
{
    int index = -1;
    std::string line;
    EXPECT_TRUE(loader::ParseBclMessage(kStore05.data(), static_cast<int64_t>(kStore05.size()), index, line));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(line, "$store $05");

    // A round trip through the framing: the largest index and the leading spaces of the line must
    // come back unchanged.
    TMemoryStream s;
    loader::FrameBclLine(s, "  .name 'demo'", 16383);
    EXPECT_TRUE(loader::ParseBclMessage(s.Memory(), s.Size(), index, line));
    EXPECT_EQ(index, 16383);
    EXPECT_EQ(line, "  .name 'demo'");

    // The eleven-byte entries are each a valid message with the text $ and a single byte changed,
    // so each one tests one check alone.
    const Bytes notBcl[] = {
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},                                // too short
        {0xF0, 0x00, 0x20, 0x33, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0xF7},  // other maker
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x21, 0x00, 0x00, 0x24, 0xF7},  // other command
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x01, 0xF7},  // not text
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x24},  // no F7
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x81, 0x00, 0x24, 0xF7},  // index byte above 7F
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x80, 0x24, 0xF7},  // index byte above 7F
        {0xF0, 0xF7},
    };
    for (const auto& b : notBcl) {
        EXPECT_FALSE(loader::ParseBclMessage(b.data(), static_cast<int64_t>(b.size()), index, line));
        EXPECT_EQ(loader::BclAnnotation(b.data(), b.size()), "");
    }
    // Any device and model byte; an empty line is a line.
    const Bytes empty = {0xF0, 0x00, 0x20, 0x32, 0x00, 0x15, 0x20, 0x01, 0x00, 0xF7};
    // Index bytes 01 00 give 1 * 128 + 0 = 128, and the line left by the parse before must be
    // replaced by an empty one.
    EXPECT_TRUE(loader::ParseBclMessage(empty.data(), static_cast<int64_t>(empty.size()), index, line));
    EXPECT_EQ(index, 128);
    EXPECT_EQ(line, "");
}

TEST(BclAnnotation, GivesTheIndexAndLineTheMonitorPrints)
{
    const Bytes end = {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, '$', 'e', 'n', 'd', 0xF7};
    EXPECT_EQ(loader::BclAnnotation(end.data(), end.size()), "BCL 2: $end");
    EXPECT_EQ(loader::BclAnnotation(kStore05.data(), kStore05.size()), "BCL 1: $store $05");
}

}  // namespace

// SysEx as hex text: the written form, the read form's value rule, and the text overload of
// SendSysEx against the in-process backend.
#include "Exception.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MidiTestSupport.h"
#include "MmSystem.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Turns SysEx bytes into hex text with SysExStreamToStr and back with StrToSysExStream, then sends
// such text through the text overload of SendSysEx. Content and Fill move plain byte vectors out
// of and into a stream, so expectations can be written as bytes. The conversions leave their
// stream at position 0, and the reading one accepts any text without raising.
Bytes Content(const TMemoryStream& s) { return support::BytesOf(s); }

// Clears first, so a stream used before holds just these bytes.
void Fill(TMemoryStream& s, const Bytes& bytes)
{
    s.Clear();
    s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TEST(SysExText, WrittenFormIsTwoUpperCaseDigitsAndABlankPerByte)
{
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, ""},
        {{0x0A}, "0A "},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "F0 7E 7F 06 01 F7 "},
        {{0x00, 0xFF, 0xab, 0x10}, "00 FF AB 10 "},
    };
    for (const auto& [bytes, text] : cases) {
        TMemoryStream s;
        Fill(s, bytes);
        // Left at the end on purpose: a conversion that read from the current position would give
        // an empty text.
        s.SetPosition(static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(SysExStreamToStr(&s), text);
        EXPECT_EQ(s.Position(), 0) << "left at the start";
        EXPECT_EQ(Content(s), bytes) << "unchanged";
    }
}

TEST(SysExText, ReadFormFollowsTheValueRuleAndNeverFails)
{
    struct Case {
        std::string text;
        Bytes bytes;
        const char* why;
    };
    // Blanks are taken out first, then the characters are paired from the left; one that is no hex
    // digit counts 0 and an odd last one is dropped. So F0,F7 gives F0, then comma and F as 0F,
    // and the 7 is left over. Some literals are split in two so that a following digit is not read
    // as part of the escape, and the one with a NUL gives its length because a plain C string
    // would end there.
    const std::vector<Case> cases = {
        {"F0 7E 7F 06 01 F7 ", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "the written form"},
        {"f0 7e 7f 06 01 f7", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "lower case"},
        {"F07E7F0601F7", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "no blanks"},
        {"  F0  F7 ", {0xF0, 0xF7}, "blanks anywhere"},
        {"F 0F 7", {0xF0, 0xF7}, "a blank inside a pair"},
        {"", {}, "empty text"},
        {"     ", {}, "blanks only"},
        {"7", {}, "one digit"},
        {"F0 7", {0xF0}, "the odd last digit is dropped"},
        {"F0 G7", {0xF0, 0x07}, "G counts 0"},
        {"F0,F7", {0xF0, 0x0F}, "the comma pairs with F, the 7 is left over"},
        {"F0\tF7", {0xF0, 0x0F}, "a tab is no blank"},
        {"F0\r\nF7", {0xF0, 0x00, 0xF7}, "CR and LF pair up as 00"},
        {"F0\nF7", {0xF0, 0x0F}, "a lone line break pairs like the comma"},
        {"zz 0g", {0x00, 0x00}, "letters past F count 0"},
        {"aA bB cC dD eE fF", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, "either case"},
        {"1\xE4 \xC4" "2", {0x10, 0x02}, "bytes beyond ASCII count 0"},
        {std::string("F\0" "0F", 4), {0xF0, 0x0F}, "a NUL counts 0"},
        {"0x41", {0x00, 0x41}, "no prefix is understood: x counts 0"},
    };
    for (const auto& c : cases) {
        TMemoryStream s;
        StrToSysExStream(c.text, &s);
        EXPECT_EQ(Content(s), c.bytes) << c.why;
        EXPECT_EQ(s.Position(), 0) << c.why;
    }
}

TEST(SysExText, ReadingReplacesTheStreamsContent)
{
    TMemoryStream s;
    // A hundred old bytes and a position in the middle: a size of 2 afterwards shows that the text
    // was neither appended nor written over part of the old content.
    Fill(s, Bytes(100, 0x55));
    s.SetPosition(50);
    StrToSysExStream("F0 F7", &s);
    EXPECT_EQ(s.Size(), 2);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(Content(s), (Bytes{0xF0, 0xF7}));
    StrToSysExStream("", &s);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(SysExText, EveryStreamSurvivesTheRoundTrip)
{
    // A fixed seed, so a failing round comes again on the next run.
    std::mt19937 random(20261222);
    for (int round = 0; round < 300; ++round) {
        // The first ten rounds stay at 0 to 3 bytes to reach the empty and the shortest streams,
        // which sizes up to 5000 would seldom hit.
        const size_t size = std::uniform_int_distribution<size_t>(0, round < 10 ? 3 : 5000)(random);
        Bytes bytes(size);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        TMemoryStream in;
        Fill(in, bytes);
        const std::string text = SysExStreamToStr(&in);
        // Two digits and a blank for each byte, the last included: 5000 bytes give 15000
        // characters.
        ASSERT_EQ(text.size(), 3 * size);
        TMemoryStream out;
        StrToSysExStream(text, &out);
        ASSERT_EQ(Content(out), bytes) << "size " << size;
    }
}

class SysExTextSend : public VirtualBackendTest {
protected:
    void SetUp() override { UseBackend({"Synth"}); }
};

TEST_F(SysExTextSend, TheTextGoesOutAsOneBuffer)
{
    TMidiOutput* out = MidiOutput();
    out->Open(0);
    out->SendSysEx(0, std::string("F0 7E 7F 06 01 F7"));
    // Five characters make the pairs f0 and 7e, and the comma is left over and dropped. No F7 is
    // added to close the message.
    out->SendSysEx(0, std::string("f07e,"));
    const auto sent = backend->Calls("long");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xF0, 0x7E})) << "exactly as converted";
    out->Close(0);
}

TEST_F(SysExTextSend, ErrorsOfTheSendReachTheCallerUnchanged)
{
    TMidiOutput* out = MidiOutput();
    TMemoryStream empty;
    // The stream overload's own error is the yardstick, so the two overloads are held to the same
    // text whatever it says.
    const std::string viaStream = Raised([&] { out->SendSysEx(0, &empty); });
    // Without this, two sends that both raised nothing would compare equal and pass.
    ASSERT_NE(viaStream, "(nothing raised)") << "a port that is not open fails";
    EXPECT_EQ(Raised([&] { out->SendSysEx(0, std::string("F0 F7")); }), viaStream);
    // The index is checked for the text overload as well, with the same message as for a stream.
    EXPECT_EQ(Raised([&] { out->SendSysEx(5, std::string("F0 F7")); }), "TMidiOutput: Device index out of bounds! (5)");
    EXPECT_TRUE(backend->Calls("long").empty());
    // A failing send on an open port: the stream overload's error, and nothing else sent.
    out->Open(0);
    // The backend records the call even though it fails, so one entry below means one attempt and
    // no retry.
    backend->FailNext("long", mmsys::Status::Fail("The synth went away"));
    EXPECT_EQ(Raised([&] { out->SendSysEx(0, std::string("F0 01 F7")); }), "The synth went away");
    const auto sent = backend->Calls("long");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x01, 0xF7})) << "the one buffer tried";
    out->Close(0);
}

}  // namespace

/*
 * Checks the controller protocol's building blocks by direct calls, with no MIDI port and no
 * simulator. Literal bytes pin the wire format first; later tests then use the framing functions
 * to build input for the parsers, the ledger and the inbox. Received bytes become a parsed
 * message, which is read as a line answer, an identity or a BCL line, and the ledger matches line
 * answers to the lines sent. Port pairing is tested apart, on names alone. The tests share no
 * objects, but inside the ledger and inbox tests the order of calls matters, since each call
 * changes what the next one meets.
 */
#include "AnswerLedger.h"
#include "BcMessage.h"
#include "ControllerInput.h"
#include "ErrorCodes.h"
#include "Exception.h"
#include "PortPairing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace controller;

TEST(BcMessage, FramesEveryCommandWithTheAddressBytes)
{
    EXPECT_EQ(IdentityRequest(), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x01, 0xF7}));
    // Presets count from 1 for the caller and from 0 on the wire, so 5 goes out as 0x04 and 32 as
    // 0x1F. With no preset given the byte is 0x7F, which lies outside the range of preset numbers.
    EXPECT_EQ(DataRequest(5), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x40, 0x04, 0xF7}));
    EXPECT_EQ(DataRequest(32), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x40, 0x1F, 0xF7}));
    EXPECT_EQ(DataRequest(std::nullopt, 0x03, kModelBcf2000),
              (Bytes{0xF0, 0x00, 0x20, 0x32, 0x03, 0x14, 0x40, 0x7F, 0xF7}));
    // The index takes two 7-bit bytes, high part first: 300 = 2 * 128 + 44, so 0x02 0x2C. The code
    // follows in one byte, 22 = 0x16.
    EXPECT_EQ(FrameLineAnswer(0x02, kModelBcr2000, 300, 22),
              (Bytes{0xF0, 0x00, 0x20, 0x32, 0x02, 0x15, 0x21, 0x02, 0x2C, 0x16, 0xF7}));
    EXPECT_EQ(FrameBclLine(1, "$end"),
              (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x65, 0x6E, 0x64, 0xF7}));
    // Both sides just outside the range, and a negative number. A preset that got through would be
    // framed as a request for something else: 0 less one, cut to seven bits, is 0x7F, the byte for
    // no preset.
    for (const int preset : {0, 33, -1}) {
        try {
            DataRequest(preset);
            ADD_FAILURE() << preset;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Preset must be 1 to 32 (" + std::to_string(preset) + ")");
        }
    }
    // Inside a SysEx the top bit marks a status byte, so data has to stay below 0x80; Frame throws
    // instead of sending a message that would break off there.
    EXPECT_THROW(Frame(0, 0, Command::BclLine, {0x80}), Exception);
}

TEST(BcMessage, ParsesWholeMessagesAndRefusesBrokenOnes)
{
    // 16383 = 127 * 128 + 127 is the largest index two 7-bit bytes hold. Code 99 has no entry in
    // the error table, yet it must come through parsing unchanged, since naming a code is a
    // separate step.
    const auto answer = ParseBcMessage(FrameLineAnswer(0x0F, kModelBcf2000, 16383, 99));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->device, 0x0F);
    EXPECT_EQ(answer->model, kModelBcf2000);
    EXPECT_EQ(answer->command, 0x21);
    const auto parsed = ParseLineAnswer(*answer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->index, 16383);
    EXPECT_EQ(parsed->code, 99);

    // Apart from the first two and the universal SysEx, each row is close to a good line answer
    // and breaks one rule, so a parser that dropped that one check would accept it.
    const std::vector<Bytes> broken{
        {},
        {0xF0, 0xF7},
        {0xF0, 0x00, 0x20, 0x32, 0x00, 0x15, 0x21},                    // no F7
        {0xF0, 0x00, 0x20, 0x33, 0x00, 0x15, 0x21, 0x00, 0x00, 0x00, 0xF7},  // another maker
        {0xF0, 0x00, 0x20, 0x32, 0x00, 0x15, 0x21, 0x00, 0x90, 0x00, 0xF7},  // a status byte inside
        {0x90, 0x00, 0x20, 0x32, 0x00, 0x15, 0x21, 0x00, 0x00, 0x00, 0xF7},  // no F0
        {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7},                            // a universal SysEx
    };
    for (const auto& bytes : broken)
        EXPECT_FALSE(ParseBcMessage(bytes)) << bytes.size();
}

TEST(BcMessage, AnswersShortLongOrOfAnotherCommandAreNoAnswers)
{
    // The data after the command byte, the command, and whether the two make a line answer.
    struct Case {
        Bytes data;
        uint8_t command;
        bool answer;
    };
    const std::vector<Case> cases{
        {{0x00, 0x05, 0x00}, 0x21, true},
        {{0x00, 0x05}, 0x21, false},              // short: no code
        {{}, 0x21, false},                        // no data at all
        {{0x00, 0x05, 0x00, 0x00}, 0x21, false},  // too long
        {{0x00, 0x05, 0x00}, 0x20, false},        // a BCL line, not an answer
        {{0x00, 0x05, 0x00}, 0x02, false},        // an identity
    };
    // The frame around the data is whole each time, so ParseBcMessage has to accept it; the
    // refusal must come from ParseLineAnswer, which wants command 0x21 and exactly three data
    // bytes: index high, index low, code.
    for (const auto& c : cases) {
        Bytes bytes{0xF0, 0x00, 0x20, 0x32, 0x00, 0x15, c.command};
        bytes.insert(bytes.end(), c.data.begin(), c.data.end());
        bytes.push_back(0xF7);
        const auto message = ParseBcMessage(bytes);
        ASSERT_TRUE(message);
        EXPECT_EQ(ParseLineAnswer(*message).has_value(), c.answer) << c.data.size() << " " << int(c.command);
    }
}

TEST(BcMessage, IdentityAndBclLinesFromAUnit)
{
    const std::string text = "BCF2000 1.10";
    const auto identity = ParseIdentity(*ParseBcMessage(Frame(0x04, kModelBcf2000, Command::Identity,
                                                               Bytes(text.begin(), text.end()))));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->device, 4);
    EXPECT_EQ(identity->text, text);
    EXPECT_EQ(ModelName(identity->model), "BCF-2000");
    EXPECT_EQ(ModelName(kModelBcr2000), "BCR-2000");
    // An unknown model is named by its byte in hex: 0x20 gives "model 20", not "model 32".
    EXPECT_EQ(ModelName(0x20), "model 20");

    // 129 = 1 * 128 + 1 puts a 1 in both index bytes, so losing either, or joining them as 8-bit
    // halves (which gives 257), shows. The leading spaces belong to the text and must survive.
    const auto line = ParseBclLine(*ParseBcMessage(FrameBclLine(129, "  .easypar CC 1 1", 0, kModelBcr2000)));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->index, 129);
    EXPECT_EQ(line->text, "  .easypar CC 1 1");
    // One index byte where two are needed.
    EXPECT_FALSE(ParseBclLine(*ParseBcMessage(Bytes{0xF0, 0x00, 0x20, 0x32, 0x00, 0x15, 0x20, 0x00, 0xF7})));
    // The index is whole here, but the text holds 0x01, a control character. It is a legal SysEx
    // data byte, so the frame parses and only the BCL line is refused.
    EXPECT_FALSE(ParseBclLine(*ParseBcMessage(Bytes{0xF0, 0x00, 0x20, 0x32, 0x00, 0x15, 0x20, 0x00, 0x00, 0x01, 0xF7})));
}

TEST(ErrorCodes, TheTableAndCodesOutsideIt)
{
    EXPECT_EQ(ErrorMeaning(0), "no error");
    EXPECT_EQ(ErrorMeaning(1), "unknown token (after $ or .)");
    EXPECT_EQ(ErrorMeaning(6), "missing revision (no $rev line first)");
    EXPECT_EQ(ErrorMeaning(11), "value out of range");
    EXPECT_EQ(ErrorMeaning(22), "sequence error (message index not one more than the last)");
    EXPECT_EQ(ErrorMeaning(23), "wrong context");
    // The table has no gap from 0 to 23; the checks after the loop hold its two ends.
    for (int code = 0; code <= 23; ++code)
        EXPECT_TRUE(ErrorMeaning(code)) << code;
    EXPECT_FALSE(ErrorMeaning(24));
    EXPECT_FALSE(ErrorMeaning(-1));
    EXPECT_FALSE(ErrorMeaning(127));
    // The description, unlike the meaning, has a text for codes outside the table too, so a report
    // can print whatever a unit sends.
    EXPECT_EQ(ErrorDescription(5), "5 wrong revision");
    EXPECT_EQ(ErrorDescription(99), "code 99 (unknown)");
}

// An output's full name, the inputs' full names, and the input that pairs.
struct PairingCase {
    const char* what;
    std::string output;
    std::vector<std::string> inputs;
    // Index into inputs, from 0; nullopt where no input may be chosen, either because none fits or
    // because more than one does.
    std::optional<int> paired;
};

TEST(PortPairing, Rules)
{
    // The window and patchloft-cli both pair by this one function.
    const std::vector<PairingCase> cases{
        {"the same name", "BCR2000 Port 1", {"Midi Through Port-0", "BCR2000 Port 1"}, 1},
        {"the same name before the client rule", "bc:in", {"bc:out", "bc:in"}, 1},
        {"the one input of the client", "bcsim:in", {"system:capture_1", "bcsim:out"}, 1},
        {"two inputs of the client", "bcsim:in", {"bcsim:out", "bcsim:out2"}, std::nullopt},
        {"no input of the client", "bcsim:in", {"system:capture_1"}, std::nullopt},
        {"a name without a client", "BCR2000 Port 1", {"BCR2000 Port 2"}, std::nullopt},
        {"a client is not a name without one", "BCR2000:x", {"BCR2000"}, std::nullopt},
        {"the same name but case", "bcr2000", {"BCR2000"}, std::nullopt},
        {"no inputs", "a:b", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PairedInput(c.output, c.inputs), c.paired) << c.what;
    EXPECT_EQ(ClientOf("system:midi_capture_1"), "system");
    // A name without a colon comes back whole, so ClientOf gives "BCR2000" for both "BCR2000:x"
    // and "BCR2000". Equal results are therefore not enough to pair; the table above wants nothing
    // for those two.
    EXPECT_EQ(ClientOf("Midi Through Port-0"), "Midi Through Port-0");
}

TEST(PortPairing, FullNamesThroughEveryRoad)
{
    // The ports' full names as each road gives them (as seen in the booted test kernel with two
    // USB units, BCR2000 and BCF2000), with the kernel's own through port: each output pairs with
    // its own unit's input, or nothing.
    const std::string a2jR = "a2j:BCR2000 [24] (", a2jF = "a2j:BCF2000 [32] (";
    const std::string a2jThrough = "a2j:Midi Through [14] (capture): Midi Through Port-0";
    const std::string pwR = "Midi-Bridge:Patchloft tests BCR2000 at usb-dummy_hcd-0-1- high speed:(";
    const std::string pwF = "Midi-Bridge:Patchloft tests BCF2000 at usb-dummy_hcd-1-1- high speed:(";
    // Two units of one name (the USB gadgets' own ends, both "f_midi" of a card "MIDI Gadget"):
    // a2jmidid tells them apart by the client's number, PipeWire by a number after the second
    // one's port name, another each way.
    const std::string a2jGadget = "a2j:f_midi [", pwGadget = "Midi-Bridge:MIDI Gadget:(";
    const std::string pwThrough = "Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0";
    // For bridged names "(playback" is replaced by "(capture" and the result must be there exactly
    // once. In the last row the first "(playback" belongs to the unit's name: replacing both would
    // give "u (capture):(capture_0) p", which is no input, while replacing the second alone finds
    // index 0. A bridge name or jackd's "system" with no match must not fall back to the client
    // rule, even when a single input is left.
    const std::vector<PairingCase> cases{
        {"direct ALSA", "BCR2000:BCR2000 MIDI 1",
         {"Midi Through:Midi Through Port-0", "BCF2000:BCF2000 MIDI 1", "BCR2000:BCR2000 MIDI 1"}, 2},
        {"direct ALSA, the other unit", "BCF2000:BCF2000 MIDI 1",
         {"Midi Through:Midi Through Port-0", "BCF2000:BCF2000 MIDI 1", "BCR2000:BCR2000 MIDI 1"}, 1},
        {"a2j", a2jR + "playback): BCR2000 MIDI 1",
         {a2jThrough, a2jF + "capture): BCF2000 MIDI 1", a2jR + "capture): BCR2000 MIDI 1"}, 2},
        {"a2j, the other unit", a2jF + "playback): BCF2000 MIDI 1",
         {a2jThrough, a2jF + "capture): BCF2000 MIDI 1", a2jR + "capture): BCR2000 MIDI 1"}, 1},
        {"a2j: a unit without its capture port pairs with no other a2j port", a2jR + "playback): BCR2000 MIDI 1",
         {a2jF + "capture): BCF2000 MIDI 1"}, std::nullopt},
        {"PipeWire", pwR + "playback_0) BCR2000 MIDI 1",
         {pwThrough, pwF + "capture_0) BCF2000 MIDI 1", pwR + "capture_0) BCR2000 MIDI 1"}, 2},
        {"PipeWire, the other unit", pwF + "playback_0) BCF2000 MIDI 1",
         {pwThrough, pwR + "capture_0) BCR2000 MIDI 1", pwF + "capture_0) BCF2000 MIDI 1"}, 2},
        {"PipeWire: the bridge's client is no unit", pwR + "playback_0) BCR2000 MIDI 1",
         {pwF + "capture_0) BCF2000 MIDI 1"}, std::nullopt},
        {"PipeWire: the port number is kept", pwR + "playback_1) BCR2000 MIDI 2",
         {pwR + "capture_0) BCR2000 MIDI 1", pwR + "capture_1) BCR2000 MIDI 2"}, 1},
        {"jackd's system ports are numbered apart", "system:midi_playback_1",
         {"system:midi_capture_1", "system:midi_capture_2"}, std::nullopt},
        {"jackd's system ports: not even the one capture port", "system:midi_playback_2",
         {"system:midi_capture_2"}, std::nullopt},
        {"without the parenthesis nothing is replaced", "bridge:playback_1 unit",
         {"bridge:capture_1 unit", "bridge:capture_2 unit"}, std::nullopt},
        {"two identical units", "BCR2000:BCR2000 MIDI 1",
         {"BCR2000:BCR2000 MIDI 1", "BCR2000:BCR2000 MIDI 1"}, std::nullopt},
        {"two identical units through a bridge", pwR + "playback_0) BCR2000 MIDI 1",
         {pwR + "capture_0) BCR2000 MIDI 1", pwR + "capture_0) BCR2000 MIDI 1"}, std::nullopt},
        {"a2j: two units of one name, the first", a2jGadget + "20] (playback): f_midi",
         {a2jGadget + "20] (capture): f_midi", a2jGadget + "28] (capture): f_midi"}, 0},
        {"a2j: two units of one name, the second", a2jGadget + "28] (playback): f_midi",
         {a2jGadget + "20] (capture): f_midi", a2jGadget + "28] (capture): f_midi"}, 1},
        {"PipeWire: two units of one name, the second's numbers differ each way", pwGadget + "playback_0) f_midi-22",
         {pwGadget + "capture_0) f_midi", pwGadget + "capture_0) f_midi-31"}, std::nullopt},
        {"the same name before the replaced one", "x:(playback) y", {"x:(capture) y", "x:(playback) y"}, 1},
        {"each \"(playback\" in turn", "u (playback):(playback_0) p", {"u (playback):(capture_0) p"}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PairedInput(c.output, c.inputs), c.paired) << c.what;
    EXPECT_EQ(ClientOf("system:midi_capture_1"), "system");
    EXPECT_EQ(ClientOf("Midi Through Port-0"), "Midi Through Port-0");
}

TEST(PortPairing, TheOutputOfAnInput)
{
    // The one output whose paired input it is; two such outputs (or none): nothing.
    struct Case {
        const char* what;
        std::vector<std::string> outputs;
        std::vector<std::string> inputs;
        // Here the given number is an index into inputs and the result one into outputs, the
        // reverse of PairingCase.
        int input;
        std::optional<int> paired;
    };
    const std::string a2j = "a2j:JV1080 [20] (";
    // The answer has to agree with PairedInput. In the last row "synth:in" is the client's only
    // output, but it pairs with neither of two inputs, so "synth:out" gets no output either. With
    // "synth:in" and "synth:in2" both outputs pair with the one input, and that is refused as
    // ambiguous.
    const std::vector<Case> cases{
        {"a synth's client", {"system:midi_playback_1", "synth:in"}, {"synth:out"}, 0, 1},
        {"a bridge's two halves", {a2j + "playback): JV1080 MIDI 1"}, {"x:y", a2j + "capture): JV1080 MIDI 1"}, 1, 0},
        {"the same name", {"Synth Port", "Keys"}, {"Keys", "Synth Port"}, 1, 0},
        {"two outputs of the client", {"synth:in", "synth:in2"}, {"synth:out"}, 0, std::nullopt},
        {"no output of the client", {"keys:in"}, {"synth:out"}, 0, std::nullopt},
        {"an input the output does not pair with", {"synth:in"}, {"synth:out", "synth:out2"}, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PairedOutput(c.input, c.outputs, c.inputs), c.paired) << c.what;
}

namespace {

// Frames the answer and parses it again, so the ledger gets what a received message would give.
// The values must make a valid frame, because the result is dereferenced directly.
BcMessage Answer(int index, int code, uint8_t device = 0, uint8_t model = kModelBcr2000)
{
    return *ParseBcMessage(FrameLineAnswer(device, model, index, code));
}

}  // namespace

TEST(AnswerLedger, MatchesAnswersInOrderAcrossBlocks)
{
    AnswerLedger ledger;
    // A file's block (0..3) and the store sequence (0..2): the indexes repeat.
    for (const auto& [index, text] : std::vector<std::pair<int, std::string>>{
             {0, "$rev R1"}, {1, "$preset"}, {2, " .egal 300"}, {3, "$end"}, {0, "$rev R1"}, {1, "$store $05"}, {2, "$end"}})
        ledger.AddSent({index, text, kAnyDevice, kAnyModel});
    EXPECT_TRUE(ledger.AddMessage(Answer(0, 0)));
    // the answer to index 1 is lost
    EXPECT_TRUE(ledger.AddMessage(Answer(2, 11)));
    EXPECT_TRUE(ledger.AddMessage(Answer(3, 0)));
    // The lines still ahead are the store block's 0, 1 and 2, so index 3 fits none of them.
    EXPECT_FALSE(ledger.AddMessage(Answer(3, 0)));  // a repeat: no line left for it
    EXPECT_FALSE(ledger.AddMessage(Answer(0, 5, 0, kModelBcf2000)));  // another model
    // Index 0 is waiting and the line was sent to any device, so only the device can rule this
    // out: the answers taken so far came from device 0.
    EXPECT_FALSE(ledger.AddMessage(Answer(0, 0, 7)));                 // another device
    EXPECT_TRUE(ledger.AddMessage(Answer(0, 0)));
    // Two lines with index 1 are open. Matching goes forward from the last answered line; taking
    // the oldest open one instead would report "$store $05" as unanswered, not "$preset".
    EXPECT_TRUE(ledger.AddMessage(Answer(1, 0)));   // the store block's line 1, not the file's
    EXPECT_TRUE(ledger.AddMessage(Answer(2, 0)));
    EXPECT_FALSE(ledger.AddMessage(*ParseBcMessage(FrameBclLine(0, "$rev R1", 0, kModelBcr2000))));

    const VerifyReport report = ledger.Report();
    EXPECT_EQ(report.sent, 7);
    // Four lines and three make 7 sent, less the lost one. An answer with an error code still
    // counts as answered.
    EXPECT_EQ(report.answered, 6);
    EXPECT_EQ(report.withErrors, 1);
    ASSERT_EQ(report.errors.size(), 1U);
    EXPECT_EQ(report.errors[0].line.index, 2);
    EXPECT_EQ(report.errors[0].line.text, " .egal 300");
    EXPECT_EQ(report.errors[0].code, 11);
    ASSERT_EQ(report.unanswered.size(), 1U);
    EXPECT_EQ(report.unanswered[0].text, "$preset");
    // Four messages were refused above but three are counted here, so a false from AddMessage does
    // not by itself mean one more ignored.
    EXPECT_EQ(report.ignored, 3);
    EXPECT_FALSE(report.Clean());
}

TEST(AnswerLedger, TheModelComesFromTheLineOrItsRevLineOrTheFirstAnswer)
{
    AnswerLedger bcf;
    bcf.AddSent({0, "$rev F1", kAnyDevice, kAnyModel});
    // The index fits; "$rev F1" has already settled the model, so a BCR-2000 can't claim the line.
    // The next answer is taken from device 3, as the device was left open.
    EXPECT_FALSE(bcf.AddMessage(Answer(0, 5, 0, kModelBcr2000)));
    EXPECT_TRUE(bcf.AddMessage(Answer(0, 0, 3, kModelBcf2000)));

    AnswerLedger addressed;
    addressed.AddSent({0, "$rev R1", 0x02, kModelBcr2000});
    EXPECT_FALSE(addressed.AddMessage(Answer(0, 0, 0x01)));
    EXPECT_TRUE(addressed.AddMessage(Answer(0, 0, 0x02)));

    AnswerLedger noRev;  // no "$rev" line: the first unit to answer is the one
    noRev.AddSent({0, "$preset", kAnyDevice, kAnyModel});
    noRev.AddSent({1, "$end", kAnyDevice, kAnyModel});
    // Code 6 is an error, but it still settles which unit is talking: the next answer with a
    // fitting index is refused from the other model and taken from this one.
    EXPECT_TRUE(noRev.AddMessage(Answer(0, 6, 1, kModelBcf2000)));
    EXPECT_FALSE(noRev.AddMessage(Answer(1, 0, 1, kModelBcr2000)));
    EXPECT_TRUE(noRev.AddMessage(Answer(1, 0, 1, kModelBcf2000)));
    EXPECT_TRUE(noRev.Report().unanswered.empty());

    EXPECT_EQ(bcl::RevModel("$rev R1"), kModelBcr2000);
    // Leading spaces and a small letter are accepted; the space after "$rev" and a known letter
    // are required.
    EXPECT_EQ(bcl::RevModel("  $rev f1"), kModelBcf2000);
    EXPECT_FALSE(bcl::RevModel("$revR1"));
    EXPECT_FALSE(bcl::RevModel("$rev X1"));
    EXPECT_FALSE(bcl::RevModel("$end"));
}

TEST(MessageInbox, JoinsPiecesAndKeepsOnlyWholeBehringerMessages)
{
    MessageInbox inbox;
    const Bytes answer = FrameLineAnswer(0, kModelBcr2000, 7, 0);
    // The first piece ends right after the maker's bytes, so the inbox must hold an unfinished
    // message between two calls.
    inbox.Push(answer.data(), 4);  // a message in two pieces
    inbox.Push(answer.data() + 4, answer.size() - 4);
    const Bytes universal{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7};
    inbox.Push(universal.data(), universal.size());
    const Bytes head{0xF0, 0x00, 0x20, 0x32};  // cut off by the next message's F0
    inbox.Push(head.data(), head.size());
    const Bytes line = FrameBclLine(0, "$rev R1", 0, kModelBcr2000);
    inbox.Push(line.data(), line.size());
    const Bytes tail{0x01, 0x02, 0xF7};  // no F0 before it
    inbox.Push(tail.data(), tail.size());
    // One byte over the limit, starting with F0 and never ended. The inbox has to give it up and
    // still take the good answer pushed next.
    Bytes huge(MessageInbox::kMaxMessage + 1, 0x01);
    huge.front() = 0xF0;
    inbox.Push(huge.data(), huge.size());
    inbox.Push(answer.data(), answer.size());

    const auto taken = inbox.Take();
    ASSERT_EQ(taken.size(), 3U);
    EXPECT_EQ(ParseLineAnswer(taken[0].message)->index, 7);
    EXPECT_EQ(ParseBclLine(taken[1].message)->text, "$rev R1");
    EXPECT_TRUE(ParseLineAnswer(taken[2].message));
    // One each for the universal SysEx, the head that was cut off, the tail without a start and
    // the oversized message.
    EXPECT_EQ(inbox.Ignored(), 4);
    EXPECT_TRUE(inbox.Take().empty());
    EXPECT_FALSE(inbox.Failed());
    inbox.Fail("input overrun");
    // The first failure's text stays; a later one, often only a consequence, must not hide it.
    inbox.Fail("later");
    EXPECT_TRUE(inbox.Failed());
    EXPECT_EQ(inbox.FailText(), "input overrun");
}

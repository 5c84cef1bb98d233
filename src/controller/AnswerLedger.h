// The BCL lines sent to a unit and the answers it gave: which line each answer belongs to,
// which lines failed and which were left without an answer.
#pragma once

#include "BcMessage.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace controller {

// One BCL line as it was sent.
struct SentLine {
    int index = 0;             // its message index
    std::string text;
    uint8_t device = kAnyDevice;  // the address bytes it was sent with
    uint8_t model = kAnyModel;
    int textLine = 0;             // the line of the BCL text it came from (from 1); 0: none
};

// Where the line is in the BCL text `textFile` it came from, as its user numbers the lines:
// " (line 12 of setup.txt)"; empty for a line of no text (a SysEx file, the store sequence).
std::string TextLineText(const SentLine& line, const std::string& textFile);

// A line the unit answered with a code other than 0.
struct LineError {
    SentLine line;
    int code = 0;
};

// The answer of a unit of the other model, on the device the line was meant for, to a line
// that no unit of the line's model answered (a BCF-2000 given a BCR-2000's lines: "$rev R1"
// is a wrong revision to it).
struct ForeignAnswer {
    SentLine line;
    uint8_t model = kAnyModel;  // of the unit that answered
    int code = 0;
    std::optional<uint8_t> meantFor;  // the model the line was for, when it names one
};

// "the BCF-2000 on this port answered: 5 wrong revision, to BCL line 0 ($rev R1) for a BCR-2000"
std::string ForeignAnswerText(const ForeignAnswer& answer);

// What a checked send comes to.
struct VerifyReport {
    int sent = 0;         // BCL lines sent
    int answered = 0;     // of them, answered by the unit
    int withErrors = 0;   // of them, answered with a code other than 0
    std::vector<LineError> errors;     // in the order sent
    std::vector<SentLine> unanswered;  // in the order sent, without those in `foreign`
    std::vector<ForeignAnswer> foreign;  // lines only a unit of the other model answered
    int ignored = 0;      // answers that belonged to no line sent (another unit, a repeat)
    std::string inputError;  // the input failed before every line was answered: its text
    bool Clean() const { return withErrors == 0 && unanswered.empty() && foreign.empty(); }
};

// Answers are matched in the order they come, as a unit gives them: an answer belongs to the
// first line not yet answered, after the line answered last, that has the answer's index and
// whose address the answer fits. An answer fits a line when its model is the line's model, or
// for a line to any model, the model of its block's "$rev" line (R: BCR-2000, F: BCF-2000),
// else the model of the first answer taken; and its device is the line's device, or for a line
// to any device, the device of the first answer taken. So another unit's answers are ignored.
class AnswerLedger {
public:
    // Adds a line that is being sent; gives its position (0 for the first).
    size_t AddSent(SentLine line);
    // Takes one message from the input; true when it was an answer to a line sent.
    bool AddMessage(const BcMessage& message);

    size_t SentCount() const { return FLines.size(); }
    bool Answered(size_t position) const { return FLines[position].code.has_value(); }
    // The other model's answer to a line no unit of its own model answered, if one came.
    std::optional<ForeignAnswer> Foreign(size_t position) const;
    bool AllAnswered() const { return FAnswered == FLines.size(); }
    const SentLine& Line(size_t position) const { return FLines[position].line; }
    VerifyReport Report() const;

private:
    struct Entry {
        SentLine line;
        std::optional<uint8_t> blockModel;  // from the "$rev" line of its block
        std::optional<int> code;
        std::optional<LineAnswer> foreign;  // the first answer of the other model
    };
    std::optional<uint8_t> ModelOf(const Entry& entry) const;
    bool DeviceFits(const Entry& entry, const LineAnswer& answer) const;
    bool Fits(const Entry& entry, const LineAnswer& answer) const;

    std::vector<Entry> FLines;
    size_t FNext = 0;  // the first position an answer may belong to
    size_t FAnswered = 0;
    std::optional<uint8_t> FBlockModel;
    std::optional<uint8_t> FDevice;  // of the first answer taken
    std::optional<uint8_t> FModel;
    int FIgnored = 0;
};

}  // namespace controller

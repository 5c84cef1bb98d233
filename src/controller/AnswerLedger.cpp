/*
 * Matches answers to sent lines, moving only forward through the list. AddSent appends entries,
 * AddMessage fills in the first open entry that fits, and Report sorts the entries by outcome.
 * What earlier answers settled (the position reached, the device, the model) decides how later
 * ones match, so answers must be passed in as they arrive. A line has to be added before its
 * answer is, since an answer that finds no line is only counted.
 */
#include "AnswerLedger.h"

#include "BclLine.h"
#include "ErrorCodes.h"

namespace controller {

size_t AnswerLedger::AddSent(SentLine line)
{
    // The "$rev" test comes before the index test because such a line may itself have index 0: it
    // must then set the block's model, not clear it.
    if (const auto model = bcl::RevModel(line.text))
        FBlockModel = model;
    else if (line.index == 0)
        FBlockModel.reset();  // a new block without a "$rev" line names no model
    FLines.push_back({std::move(line), FBlockModel, std::nullopt, std::nullopt});
    return FLines.size() - 1;
}

std::optional<uint8_t> AnswerLedger::ModelOf(const Entry& entry) const
{
    if (entry.line.model != kAnyModel)
        return entry.line.model;
    if (entry.blockModel)
        return entry.blockModel;
    return FModel;
}

bool AnswerLedger::DeviceFits(const Entry& entry, const LineAnswer& answer) const
{
    const std::optional<uint8_t> device = entry.line.device != kAnyDevice ? std::optional(entry.line.device) : FDevice;
    return !device || answer.device == *device;
}

bool AnswerLedger::Fits(const Entry& entry, const LineAnswer& answer) const
{
    // While neither the line, its block nor an earlier answer names a model, any model fits.
    const std::optional<uint8_t> model = ModelOf(entry);
    return (!model || answer.model == *model) && DeviceFits(entry, answer);
}

std::optional<ForeignAnswer> AnswerLedger::Foreign(size_t position) const
{
    const Entry& entry = FLines[position];
    if (entry.code || !entry.foreign)
        return std::nullopt;
    return ForeignAnswer{entry.line, entry.foreign->model, entry.foreign->code, ModelOf(entry)};
}

std::string TextLineText(const SentLine& line, const std::string& textFile)
{
    return line.textLine > 0 ? " (line " + std::to_string(line.textLine) + " of " + textFile + ")" : std::string();
}

std::string ForeignAnswerText(const ForeignAnswer& answer)
{
    std::string text = "the " + ModelName(answer.model) + " on this port answered: " +
                       ErrorDescription(answer.code) + ", to BCL line " + std::to_string(answer.line.index) + " (" +
                       answer.line.text + ")";
    if (answer.meantFor)
        text += " for a " + ModelName(*answer.meantFor);
    return text;
}

bool AnswerLedger::AddMessage(const BcMessage& message)
{
    const auto answer = ParseLineAnswer(message);
    if (!answer)
        return false;
    for (size_t i = FNext; i < FLines.size(); ++i) {
        Entry& entry = FLines[i];
        if (entry.code || entry.line.index != answer->index || !Fits(entry, *answer))
            continue;
        entry.code = answer->code;
        ++FAnswered;
        // Lines passed over here can no longer be answered. With indices 0, 1, 2, 0 sent and
        // answers 0, 2, 0, the second answer moves FNext to 3, so the last one goes to position 3
        // and position 1 stays unanswered.
        FNext = i + 1;
        if (!FDevice)
            FDevice = answer->device;
        if (!FModel)
            FModel = answer->model;
        return true;
    }
    // No line of its own model: the answer of the other model to a line of the addressed device
    // is kept, for the line that no unit of its model answers.
    for (size_t i = FNext; i < FLines.size(); ++i) {
        Entry& entry = FLines[i];
        if (!entry.code && !entry.foreign && entry.line.index == answer->index && DeviceFits(entry, *answer)) {
            // Neither FNext nor FAnswered changes, so a unit of the right model can still answer
            // this line, and Foreign then no longer reports it.
            entry.foreign = *answer;
            break;
        }
    }
    // An answer just kept as foreign is counted here too, so it can show up in both parts of the
    // report.
    ++FIgnored;
    return false;
}

VerifyReport AnswerLedger::Report() const
{
    VerifyReport report;
    report.sent = static_cast<int>(FLines.size());
    report.ignored = FIgnored;
    for (size_t i = 0; i < FLines.size(); ++i) {
        const Entry& entry = FLines[i];
        // Each line lands in exactly one group, so sent equals answered plus foreign plus
        // unanswered.
        if (!entry.code) {
            if (const auto foreign = Foreign(i))
                report.foreign.push_back(*foreign);
            else
                report.unanswered.push_back(entry.line);
            continue;
        }
        ++report.answered;
        if (*entry.code != 0) {
            ++report.withErrors;
            report.errors.push_back({entry.line, *entry.code});
        }
    }
    return report;
}

}  // namespace controller

#include "AnswerLedger.h"

#include "BclLine.h"

namespace controller {

size_t AnswerLedger::AddSent(SentLine line)
{
    if (const auto model = bcl::RevModel(line.text))
        FBlockModel = model;
    else if (line.index == 0)
        FBlockModel.reset();  // a new block without a "$rev" line names no model
    FLines.push_back({std::move(line), FBlockModel, std::nullopt});
    return FLines.size() - 1;
}

bool AnswerLedger::Fits(const Entry& entry, const LineAnswer& answer) const
{
    std::optional<uint8_t> model;
    if (entry.line.model != kAnyModel)
        model = entry.line.model;
    else if (entry.blockModel)
        model = entry.blockModel;
    else
        model = FModel;
    if (model && answer.model != *model)
        return false;
    const std::optional<uint8_t> device = entry.line.device != kAnyDevice ? std::optional(entry.line.device) : FDevice;
    return !device || answer.device == *device;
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
        FNext = i + 1;
        if (!FDevice)
            FDevice = answer->device;
        if (!FModel)
            FModel = answer->model;
        return true;
    }
    ++FIgnored;
    return false;
}

VerifyReport AnswerLedger::Report() const
{
    VerifyReport report;
    report.sent = static_cast<int>(FLines.size());
    report.ignored = FIgnored;
    for (const Entry& entry : FLines) {
        if (!entry.code) {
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

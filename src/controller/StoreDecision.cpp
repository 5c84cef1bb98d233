/*
 * Reduces a report on the file's lines to a yes or no on storing, and words the reasons for a no.
 * DecideStore applies the rule for unanswered lines once, and the two text functions read the
 * resulting decision, so lines it forgave do not appear in either text.
 */
#include "StoreDecision.h"

#include "ErrorCodes.h"

namespace controller {

namespace {

std::string Lines(int count) { return count == 1 ? "BCL line" : "BCL lines"; }

std::string Quoted(const SentLine& line, const std::string& textFile)
{
    return "BCL line " + std::to_string(line.index) + " \"" + line.text + "\"" + TextLineText(line, textFile);
}

}  // namespace

StoreDecision DecideStore(const VerifyReport& fileReport, UnansweredLines rule)
{
    StoreDecision decision;
    decision.sent = fileReport.sent;
    decision.errors = fileReport.errors;
    const bool silentUnit = fileReport.answered == 0;
    // With 7 lines sent and none answered, AllOrNone leaves the list empty and they do not block
    // the store, while AreErrors lists all 7 and blocks it. With 5 answered, the other 2 block it
    // under both rules.
    if (rule == UnansweredLines::AreErrors || !silentUnit)
        decision.unanswered = fileReport.unanswered;
    decision.store = decision.errors.empty() && decision.unanswered.empty();
    return decision;
}

std::vector<std::string> RefusalReasons(const StoreDecision& decision, size_t most, const std::string& textFile)
{
    std::vector<std::string> reasons;
    for (const LineError& error : decision.errors)
        reasons.push_back(Quoted(error.line, textFile) + ": " + ErrorDescription(error.code));
    for (const SentLine& line : decision.unanswered)
        reasons.push_back(Quoted(line, textFile) + ": no answer");
    // The closing line comes on top of the limit: 24 reasons with a limit of 20 give 21 entries.
    if (reasons.size() > most) {
        const size_t more = reasons.size() - most;
        reasons.resize(most);
        reasons.push_back("... and " + std::to_string(more) + " more");
    }
    return reasons;
}

std::string RefusalSummary(const StoreDecision& decision)
{
    std::string summary;
    const std::string of = " of " + std::to_string(decision.sent) + " ";
    if (!decision.errors.empty()) {
        const int count = static_cast<int>(decision.errors.size());
        summary = "the controller reported errors in " + std::to_string(count) + of + Lines(decision.sent);
    }
    if (!decision.unanswered.empty()) {
        // Lines answered with an error code count as answered here.
        const int answered = decision.sent - static_cast<int>(decision.unanswered.size());
        if (!summary.empty())
            summary += "; ";
        summary += "the controller answered " + std::to_string(answered) + of + Lines(decision.sent);
    }
    return summary;
}

}  // namespace controller

/*
 * Builds the one-line account of a send from a TSendOutcome. SendOutcomeText collects clauses in a
 * fixed order (what was sent, the controller's answers, the preset, the bytes left over) and joins
 * them with semicolons. Answers and Preset return an empty string when they have nothing to tell,
 * and such a clause is left out.
 */
#include "SendOutcome.h"

#include <vector>

namespace {

std::string Count(int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// What the controller said to the file's lines, when it was listened to.
std::string Answers(const TSendOutcome& o)
{
    if (!o.heard || !o.sentFile || o.lines == 0)
        return {};
    // The tests run in order of weight and the first that fits decides: with 63 lines, 60 answered
    // and 2 errors, the text names the 2 errors and leaves the 3 unanswered lines out.
    if (o.answered == 0)
        return "no answer from the controller";
    if (o.errors > 0)
        return "the controller reported errors in " + std::to_string(o.errors) + " of " + Count(o.lines, "line", "lines");
    if (o.answered < o.lines)
        return "the controller answered " + std::to_string(o.answered) + " of " + Count(o.lines, "line", "lines");
    return o.lines == 1 ? "the controller took the line" : "the controller took all " + Count(o.lines, "line", "lines");
}

std::string Preset(const TSendOutcome& o)
{
    if (o.preset == 0)
        return {};
    const std::string preset = "preset " + std::to_string(o.preset);
    if (!o.stored)
        return preset + " not stored";
    if (o.storeErrors)
        return preset + " may not be stored: the controller reported errors in the store messages";
    return "stored in " + preset;
}

}  // namespace

std::string SendOutcomeText(const TSendOutcome& o)
{
    std::vector<std::string> parts;
    const std::string what = o.sentFile ? Count(o.messages, "message", "messages") : std::string("Store messages");
    // A failure outranks a cancel when both are set. The clauses after this one are added
    // whichever way the send ended.
    if (!o.failure.empty())
        parts.push_back("Send to " + o.port + " failed after " + Count(o.messages, "message", "messages") + ": " +
                        o.failure);
    else if (o.cancelled)
        parts.push_back("Send cancelled: " + Count(o.messages, "message", "messages") + " sent to " + o.port);
    else
        parts.push_back(what + " sent to " + o.port);
    if (const std::string answers = Answers(o); !answers.empty())
        parts.push_back(answers);
    if (const std::string preset = Preset(o); !preset.empty())
        parts.push_back(preset);
    if (o.trailingBytes > 0)
        parts.push_back(Count(o.trailingBytes, "byte", "bytes") + " after the last F7 not sent");
    return Joined(parts);
}

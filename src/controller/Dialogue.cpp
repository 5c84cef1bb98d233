#include "Dialogue.h"

#include "Bcl.h"
#include "Exception.h"
#include "MemoryStream.h"

#include <algorithm>

namespace controller {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void SendBytes(const loader::SendHooks& hooks, int port, const Bytes& bytes)
{
    TMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    loader::SendMessage(hooks, port, stream);
}

milliseconds Left(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(0));
}

// Whether `line` repeats a line of `result` (the same index and text) while the lines so far
// came in order: a copy, not a line of its own.
bool RepeatsRecorded(const BackupResult& result, const BclLine& line)
{
    if (result.gapAt || line.index < 0 || static_cast<size_t>(line.index) >= result.lines.size())
        return false;
    return result.lines[static_cast<size_t>(line.index)].text == line.text;
}

}  // namespace

IdentifyResult Identify(int output, MessageInbox& inbox, milliseconds timeout, const Waiter& wait,
                        const loader::SendHooks& hooks)
{
    IdentifyResult result;
    inbox.Take();  // what came before the request is no answer to it
    SendBytes(hooks, output, IdentityRequest());
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (const auto& received : inbox.Take()) {
            const auto identity = ParseIdentity(received.message);
            if (!identity)
                continue;
            const bool known = std::any_of(result.units.begin(), result.units.end(), [&](const Identity& unit) {
                return unit.device == identity->device && unit.model == identity->model;
            });
            if (!known)
                result.units.push_back(*identity);
        }
        if (Clock::now() >= deadline)
            return result;
        if (!wait(inbox.Fd(), Left(deadline))) {
            result.stopped = true;
            return result;
        }
    }
}

BackupResult Backup(int output, MessageInbox& inbox, std::optional<int> preset, milliseconds timeout,
                    const Waiter& wait, const loader::SendHooks& hooks)
{
    BackupResult result;
    const Bytes request = DataRequest(preset);  // a preset out of range raises before anything is sent
    inbox.Take();
    SendBytes(hooks, output, request);
    std::optional<std::pair<uint8_t, uint8_t>> unit;  // device and model of the unit that answers
    auto deadline = Clock::now() + timeout;
    for (;;) {
        for (const auto& received : inbox.Take()) {
            const auto line = ParseBclLine(received.message);
            if (!line)
                continue;
            if (!unit)
                unit.emplace(line->device, line->model);
            if (unit->first != line->device || unit->second != line->model)
                continue;
            if (RepeatsRecorded(result, *line))
                continue;
            const int expected = result.lines.empty() ? 0 : result.lines.back().index + 1;
            if (line->index != expected && !result.gapAt)
                result.gapAt = static_cast<int>(result.lines.size());
            result.lines.push_back(*line);
            deadline = received.at + timeout;
            if (bcl::IsEndLine(line->text)) {
                result.complete = !result.gapAt;
                return result;
            }
        }
        if (Clock::now() >= deadline || inbox.Failed())
            return result;
        if (!wait(inbox.Fd(), Left(deadline))) {
            result.stopped = true;
            return result;
        }
    }
}

bool AwaitQuiet(MessageInbox& inbox, milliseconds quiet, milliseconds most, const Waiter& wait)
{
    const auto end = Clock::now() + most;
    auto quietFrom = Clock::now();
    for (;;) {
        for (const auto& received : inbox.Take())
            quietFrom = std::max(quietFrom, received.at);
        const auto until = std::min(quietFrom + quiet, end);
        if (Clock::now() >= until || inbox.Failed())
            return true;
        if (!wait(inbox.Fd(), Left(until)))
            return false;
    }
}

Bytes BackupFile(const std::vector<BclLine>& lines)
{
    Bytes file;
    for (const BclLine& line : lines) {
        const Bytes message = FrameBclLine(line.index, line.text);
        file.insert(file.end(), message.begin(), message.end());
    }
    return file;
}

CheckedSend::CheckedSend(MessageInbox& inbox, bool handshake, Waiter wait, loader::SendHooks inner)
    : FInbox(inbox), FHandshake(handshake), FWait(std::move(wait)), FInner(std::move(inner))
{
    FInbox.Take();  // nothing that came before the send answers its lines
}

loader::SendHooks CheckedSend::Hooks()
{
    loader::SendHooks hooks;
    hooks.send = [this](int port, TMemoryStream& stream) { Send(port, stream); };
    hooks.sleep = [this](milliseconds duration) { Sleep(duration); };
    return hooks;
}

bool CheckedSend::Drain()
{
    bool answered = false;
    for (const auto& received : FInbox.Take()) {
        if (FLedger.AddMessage(received.message)) {
            answered = true;
            FLastActivity = std::max(FLastActivity, received.at);
        }
    }
    return answered;
}

void CheckedSend::AwaitPrevious()
{
    const size_t last = FLedger.SentCount() - 1;
    // From the time the line had left: a long line's own cable time is no time to answer in.
    const auto deadline = FLineSent + kAnswerTimeout;
    Drain();
    while (!FLedger.Answered(last)) {
        const SentLine& line = FLedger.Line(last);
        // No answer comes through a port that failed: its text says why.
        if (FInbox.Failed())
            throw Exception(Format("No answer to BCL line %d (%s) can come: %s", line.index, line.text.c_str(),
                                   FInbox.FailText().c_str()));
        if (Clock::now() >= deadline) {
            // A unit of the other model may have answered in its place: that is what to say.
            if (const auto foreign = FLedger.Foreign(last)) {
                std::string text = ForeignAnswerText(*foreign);
                text[0] = 'T';
                throw Exception(text);
            }
            const std::string source = SourceText(line);
            const std::string where = source.empty() ? source : ", " + source;
            throw Exception(Format("The controller did not answer BCL line %d (%s%s) within 1 s", line.index,
                                   line.text.c_str(), where.c_str()));
        }
        if (!FWait(FInbox.Fd(), Left(deadline))) {
            FStopped = true;
            throw controller::Stopped();
        }
        Drain();
    }
}

void CheckedSend::Send(int port, TMemoryStream& stream)
{
    if (FHandshake && FLastWasLine)
        AwaitPrevious();
    else
        Drain();
    auto line = ParseBclLine(stream.Memory(), static_cast<size_t>(stream.Size()));
    FLastWasLine = line.has_value();
    const size_t message = FMessagesSent++;
    if (FLastWasLine) {
        const Source source = message < FSources.size() ? FSources[message] : Source{};
        FLedger.AddSent({line->index, std::move(line->text), line->device, line->model, source.textLine, source.file});
    }
    // With the handshake a line goes at once: the wait for its answer paces the next, and a
    // unit behind a MIDI cable cannot answer before the cable has carried the line.
    if (FHandshake && FLastWasLine)
        loader::SendMessageAtOnce(FInner, port, stream);
    else
        loader::SendMessage(FInner, port, stream);
    if (FLastWasLine) {
        FLineSent = Clock::now();
        FLastActivity = std::max(FLastActivity, FLineSent);
    }
}

void CheckedSend::NameSources(std::vector<Source> sources)
{
    FSources = std::move(sources);
    FMessagesSent = 0;
}

void CheckedSend::Sleep(milliseconds duration)
{
    if (FHandshake && FLastWasLine)
        return;  // the wait for this line's answer takes the pause's place
    loader::Pause(FInner, duration);
}

VerifyReport CheckedSend::Finish(milliseconds grace)
{
    // With the handshake the last line has the bound every line had.
    if (FHandshake && FLastWasLine && !FStopped) {
        FLastWasLine = false;
        try {
            AwaitPrevious();
        } catch (const controller::Stopped&) {
            return FLedger.Report();
        }
    }
    Drain();
    while (!FLedger.AllAnswered() && !FInbox.Failed()) {
        const auto deadline = FLastActivity + grace;
        if (Clock::now() >= deadline)
            break;
        if (!FWait(FInbox.Fd(), Left(deadline))) {
            FStopped = true;
            break;
        }
        Drain();
    }
    VerifyReport report = FLedger.Report();
    if (FInbox.Failed() && !FLedger.AllAnswered())
        report.inputError = FInbox.FailText();
    return report;
}

}  // namespace controller

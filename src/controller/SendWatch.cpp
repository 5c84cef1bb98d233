/*
 * Listens for a unit's answers while a Send runs and turns them into a store decision, a report
 * and message texts. The constructor opens the paired input, Hooks feeds outgoing messages to the
 * CheckedSend, BeforeStore judges the file's lines, and Finish waits for the rest and closes the
 * input. When no input could be opened, these steps fall back to default results and the Send runs
 * unchecked. The hooks point into the CheckedSend that Finish destroys, so they must not be called
 * after it.
 */
#include "SendWatch.h"

#include "ErrorCodes.h"
#include "PortPairing.h"

#include <cctype>
#include <exception>

namespace controller {

namespace {

constexpr size_t kShown = 20;

}  // namespace

SendWatch::SendWatch(const std::string& outputName, const std::vector<std::string>& inputs)
{
    try {
        const auto port = PairedInput(outputName, inputs);
        if (!port)
            return;
        FInbox = std::make_unique<MessageInbox>();
        FInput = std::make_unique<ControllerInput>(*port, *FInbox);
        // No handshake: lines keep the usual pace, and answers are gathered without holding up the
        // next line.
        FChecked = std::make_unique<CheckedSend>(*FInbox, false, PollWait);
    } catch (const std::exception&) {
        // No input to listen to: the Send goes on exactly as without one.
        FChecked.reset();
        // The inbox goes last because the other two were built on it.
        FInput.reset();
        FInbox.reset();
    }
}

SendWatch::~SendWatch() = default;

std::optional<int> SendWatch::InputPort() const
{
    return FInput ? std::optional<int>(FInput->Port()) : std::nullopt;
}

loader::SendHooks SendWatch::Hooks()
{
    return FChecked ? FChecked->Hooks() : loader::SendHooks{};
}

void SendWatch::NameTextLines(std::string file, std::vector<int> lines)
{
    if (FChecked)
        FChecked->NameTextLines(std::move(file), std::move(lines));
}

StoreDecision SendWatch::BeforeStore(std::chrono::milliseconds grace)
{
    if (!FChecked)
        return {};
    FFileReport = FChecked->Finish(grace);
    return DecideStore(*FFileReport, UnansweredLines::AllOrNone);
}

VerifyReport SendWatch::Finish(std::chrono::milliseconds grace)
{
    if (!FChecked)
        return {};
    // If 40 lines went out before the store and none was answered, the ledger is read at once
    // rather than waiting out another grace period.
    const bool silent = FFileReport && FFileReport->sent > 0 && FFileReport->answered == 0;
    FReport = silent ? FChecked->Ledger().Report() : FChecked->Finish(grace);
    try {
        FInput->Close();
    } catch (const std::exception&) {
        // The send itself went well; a port that does not close is no error of the unit's.
    }
    // The report is copied out first, since the ledger lives inside the CheckedSend.
    FChecked.reset();
    FInput.reset();
    return FReport;
}

std::string SendWatch::ErrorsText(const std::vector<LineError>& errors, const std::string& textFile)
{
    std::string text = "The controller reported errors in " + std::to_string(errors.size()) +
                       (errors.size() == 1 ? " BCL line:" : " BCL lines:");
    for (size_t i = 0; i < errors.size() && i < kShown; ++i)
        text += "\nLine " + std::to_string(errors[i].line.index) + " \"" + errors[i].line.text + "\"" +
                TextLineText(errors[i].line, textFile) + ": " + ErrorDescription(errors[i].code);
    if (errors.size() > kShown)
        text += "\n... and " + std::to_string(errors.size() - kShown) + " more";
    return text;
}

std::string SendWatch::RefusalText(const StoreDecision& decision, int preset, const std::string& textFile)
{
    std::string summary = RefusalSummary(decision);
    if (!summary.empty())
        summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::string text = summary + ":";
    for (const std::string& reason : RefusalReasons(decision, kShown, textFile))
        text += "\n" + reason;
    return text + "\n\nPreset " + std::to_string(preset) + " was not stored: it was left as it was.";
}

}  // namespace controller

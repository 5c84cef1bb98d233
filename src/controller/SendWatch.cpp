#include "SendWatch.h"

#include "Bcl.h"
#include "ErrorCodes.h"
#include "MemoryStream.h"
#include "MidiInput.h"
#include "PortPairing.h"
#include "SysExFile.h"

#include <exception>

namespace controller {

SendWatch::SendWatch(const std::string& outputName)
{
    try {
        TMidiInput& input = *MidiInput();
        const auto port = SameNameInput(outputName, input.Names());
        if (!port)
            return;
        FInbox = std::make_unique<MessageInbox>();
        FInput = std::make_unique<ControllerInput>(*port, *FInbox);
    } catch (const std::exception&) {
        // No input to listen to: the Send goes on exactly as without one.
        FInput.reset();
        FInbox.reset();
    }
}

SendWatch::~SendWatch() = default;

std::vector<LineError> SendWatch::Finish(const TMemoryStream* file, const std::vector<std::string>& storeLines,
                                         std::chrono::milliseconds grace)
{
    if (!FInput)
        return {};
    AnswerLedger ledger;
    if (file != nullptr) {
        for (const auto& span : loader::CutMessages(*file).messages) {
            const uint8_t* bytes = file->Memory() + span.offset;
            if (auto line = bcl::ParseBclLine(bytes, static_cast<size_t>(span.length)))
                ledger.AddSent({line->index, std::move(line->text), line->device, line->model});
        }
    }
    for (size_t i = 0; i < storeLines.size(); ++i)
        ledger.AddSent({static_cast<int>(i), storeLines[i], kAnyDevice, kAnyModel});

    auto deadline = MessageInbox::Clock::now() + grace;
    for (;;) {
        for (const auto& received : FInbox->Take())
            if (ledger.AddMessage(received.message))
                deadline = std::max(deadline, received.at + grace);
        if (ledger.AllAnswered() || MessageInbox::Clock::now() >= deadline || FInbox->Failed())
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - MessageInbox::Clock::now());
        PollWait(FInbox->Fd(), std::max(left, std::chrono::milliseconds(0)));
    }
    try {
        FInput->Close();
    } catch (const std::exception&) {
        // The send itself went well; a port that does not close is no error of the unit's.
    }
    FInput.reset();
    return ledger.Report().errors;
}

std::string SendWatch::ErrorsText(const std::vector<LineError>& errors)
{
    std::string text = "The controller reported errors in " + std::to_string(errors.size()) +
                       (errors.size() == 1 ? " BCL line:" : " BCL lines:");
    constexpr size_t kShown = 20;
    for (size_t i = 0; i < errors.size() && i < kShown; ++i)
        text += "\nLine " + std::to_string(errors[i].line.index) + " \"" + errors[i].line.text +
                "\": " + ErrorDescription(errors[i].code);
    if (errors.size() > kShown)
        text += "\n... and " + std::to_string(errors.size() - kShown) + " more";
    return text;
}

}  // namespace controller

// The window's ear on the controller during one Send: when the chosen output port has an input
// port of exactly the same name, that input is listened to from before the first message, and
// after the send the unit's answers are matched to the BCL lines that went out. Only errors are
// told; a clean answer, no answer, or no such input port give nothing, so the window goes on as
// without it.
#pragma once

#include "AnswerLedger.h"
#include "ControllerInput.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TMemoryStream;

namespace controller {

class SendWatch {
public:
    // Opens the input of the same name as output port `outputName`, when there is one and it
    // opens; otherwise the watch does nothing. Never raises for the input.
    explicit SendWatch(const std::string& outputName);
    ~SendWatch();  // closes the input quietly
    SendWatch(const SendWatch&) = delete;
    SendWatch& operator=(const SendWatch&) = delete;

    bool Listening() const { return FInput != nullptr; }

    // After the send: the BCL lines that went out were those of `file` (null when no file was
    // sent), then `storeLines` (indexes 0, 1, 2; empty when no store sequence). Waits until every
    // line is answered, or `grace` after the later of now and the last answer; closes the input;
    // gives the lines the unit answered with an error, in the order sent.
    std::vector<LineError> Finish(const TMemoryStream* file, const std::vector<std::string>& storeLines,
                                  std::chrono::milliseconds grace = std::chrono::milliseconds(500));

    // The text of the box: "The controller reported errors in 2 BCL lines:" and one line for each
    // (index, line, code and meaning), at most 20 shown.
    static std::string ErrorsText(const std::vector<LineError>& errors);

private:
    std::unique_ptr<MessageInbox> FInbox;
    std::unique_ptr<ControllerInput> FInput;
};

}  // namespace controller

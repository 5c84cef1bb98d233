// The window's ear on the controller during one Send: the input port that pairs with the chosen
// output (PairedInput, as patchloft-cli pairs) is listened to from before the first message;
// every BCL line is noted as it goes out, and the unit's answers are matched to them. Before
// the store sequence the answers to the file's lines decide whether it is sent: a unit that
// reported an error, or answered some lines and not others, keeps its preset; a unit that
// answered nothing at all (one with no cable back) is stored into as without a watch.
#pragma once

#include "ControllerInput.h"
#include "Dialogue.h"
#include "StoreDecision.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace controller {

class SendWatch {
public:
    // Opens the input that pairs with output port `outputName` among `inputs` (the full names:
    // TMidiDevices::SystemName, SystemNames), when one pairs and it opens; otherwise the watch does nothing. Never raises
    // for the input.
    SendWatch(const std::string& outputName, const std::vector<std::string>& inputs);
    ~SendWatch();  // closes the input quietly
    SendWatch(const SendWatch&) = delete;
    SendWatch& operator=(const SendWatch&) = delete;

    bool Listening() const { return FInput != nullptr; }
    // The input listened to, when there is one.
    std::optional<int> InputPort() const;

    // The hooks for the loader's SendFile and StoreSequence (the port layer's own when not
    // listening): each BCL line is noted as it goes out. Valid while the watch lives.
    loader::SendHooks Hooks();
    // The messages about to go out are the lines of the BCL text `file`, the n-th its line
    // lines[n] (CheckedSend::NameTextLines): the texts below can say where a line is there.
    void NameTextLines(std::string file, std::vector<int> lines);

    // After the file, before the store sequence: waits until every line sent is answered, or
    // `grace` after the later of the last line and the last answer; gives the decision.
    StoreDecision BeforeStore(std::chrono::milliseconds grace = CheckedSend::kGrace);

    // After the last message: waits for the answers as BeforeStore does (not when the unit
    // answered no line at all, and lines were sent before the store: it has no way back),
    // closes the input and gives the report of every line sent.
    VerifyReport Finish(std::chrono::milliseconds grace = CheckedSend::kGrace);
    // After Finish: the report of the file's lines, those sent before the store sequence (all
    // lines when BeforeStore did not run); empty when not listening.
    VerifyReport FileReport() const { return FFileReport ? *FFileReport : FReport; }

    // The box after errors in a Send: "The controller reported errors in 2 BCL lines:" and one
    // line for each (index, line, code and meaning), at most 20 shown. A line of the BCL text
    // `textFile` is named with its line there: `Line 3 "$encoder 1" (line 12 of setup.txt): ...`.
    static std::string ErrorsText(const std::vector<LineError>& errors, const std::string& textFile = {});
    // The box when the store was not sent: what went wrong, a line for each, at most 20 (named
    // as in ErrorsText), and "Preset 5 was not stored: it was left as it was."
    static std::string RefusalText(const StoreDecision& decision, int preset, const std::string& textFile = {});

private:
    std::unique_ptr<MessageInbox> FInbox;
    std::unique_ptr<ControllerInput> FInput;
    std::unique_ptr<CheckedSend> FChecked;
    std::optional<VerifyReport> FFileReport;  // when BeforeStore ran
    VerifyReport FReport;                     // of every line, once Finish ran
};

}  // namespace controller

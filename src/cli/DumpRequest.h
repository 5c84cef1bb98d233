// What receive --request sends before it records: FILE's messages (a synth's dump request),
// loaded and checked before any port or file is opened, and the output port they go out on.
#pragma once

#include "MemoryStream.h"
#include "SysExFile.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

class DumpRequest {
public:
    // Loads `file` (SysEx or BCL text by its content; "-" is standard input). Raises the file's
    // texts, and for a file without a whole message or with bytes after its last F7 (a request
    // cut short is sent to no device).
    explicit DumpRequest(const std::string& file);

    // Chooses the output: `wanted` (--output) by the rules of --port; else the one output that
    // pairs with input port `input` (PairedOutput). Raises "No output port pairs with input port
    // <full name>; give --output PORT (the output ports: ...)" when none does, and as
    // loader::CheckPortCarries when the output cannot carry every message of the request.
    void ChooseOutput(int input, const std::optional<std::string>& wanted);

    // Opens the output, sends every message as send does (15 ms after each, never faster than
    // the cable) and closes it. Raises the port's text, with how many messages had gone out.
    void Send();

    const std::string& FileName() const { return FName; }
    const std::string& OutputName() const { return FOutputName; }  // as the texts show it
    int Messages() const { return static_cast<int>(FLayout.messages.size()); }
    int64_t Bytes() const { return FLayout.messageBytes; }

private:
    std::string FName;
    TMemoryStream FFile;
    loader::MessageLayout FLayout;
    int FOutput = -1;
    std::string FOutputName;
};

}  // namespace cli

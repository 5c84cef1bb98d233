// What backup does for each preset it fetches: the controller's two ports, chosen and kept
// open for the whole command, the request and the lines that answer it, the faults of what
// came, and the bytes a file gets.
#pragma once

#include "BackupCommand.h"
#include "ControllerInput.h"
#include "Dialogue.h"
#include "OutputPort.h"

#include <chrono>
#include <optional>
#include <string>

namespace cli {

class PresetFetch {
public:
    // How long the controller may be silent, before its first line and between two.
    static constexpr std::chrono::milliseconds kLineTimeout{2000};

    // Chooses the output (--port) and the input its lines come on (--input, else the paired
    // one); raises the port texts. Opens nothing.
    explicit PresetFetch(const BackupOptions& options);
    PresetFetch(const PresetFetch&) = delete;
    PresetFetch& operator=(const PresetFetch&) = delete;

    // Opens both ports (raises their texts); they stay open until Close or the end.
    void Open();
    // How long the input must stay quiet after an answer before the next request, and the most
    // that wait takes (see controller::AwaitQuiet).
    static constexpr std::chrono::milliseconds kQuiet{50};
    static constexpr std::chrono::milliseconds kQuietAtMost{1000};

    // Asks for `preset` (none: the current setup) and gathers the lines that answer it.
    controller::BackupResult Fetch(std::optional<int> preset);
    // After an answer: waits for the input to go quiet, dropping what comes (a copy of the answer
    // by a second route); false when Ctrl-C stopped the wait.
    bool AwaitQuiet();
    void Close();

    // "no controller answered on <port> within 2 s" (and where it listened, when --input chose).
    std::string NoAnswerText() const;

private:
    int FOutput;
    bool FInputChosen;
    int FInput;
    std::string FOutputName;
    std::optional<controller::MessageInbox> FInbox;
    std::optional<controller::ControllerInput> FListening;
    std::optional<OpenOutputPort> FOpen;
};

// "preset 7" or "the current setup": how the texts name what was asked for.
std::string BackupWhat(std::optional<int> preset);

// Why lines that came (at least one, not stopped) do not make a whole preset: index gaps, or
// no "$end"; nothing when they do.
std::optional<std::string> BackupFault(const controller::BackupResult& backup, const std::string& what);

// The bytes of the file: the lines as a .syx file, or as BCL text (`text`). A line that BCL text
// cannot hold raises its text, ending in "; <file> was not written (--format syx keeps every line)".
controller::Bytes BackupBytes(const controller::BackupResult& backup, bool text, const std::string& file);

}  // namespace cli

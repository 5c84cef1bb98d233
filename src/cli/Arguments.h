// The command lines of patchloft-cli's commands, parsed and checked. A wrong command line
// raises UsageError (exit code 2); nothing here touches a MIDI port or a file.
#pragma once

#include "BcFrame.h"
#include "SysExFile.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A command line that cannot be run; `command` is the subcommand it belongs to ("" for the program).
class UsageError : public std::runtime_error {
public:
    UsageError(std::string command, const std::string& message)
        : std::runtime_error(message), FCommand(std::move(command)) {}
    const std::string& Command() const { return FCommand; }

private:
    std::string FCommand;
};

struct PortsOptions {
    bool input = false;  // --input: list the input ports instead of the output ports
};

struct SendOptions {
    std::optional<std::string> port;            // --port: an index or (part of) a name
    std::optional<int> preset;                  // --preset 1..32
    bcl::Controller controller = bcl::Controller::BCR2000;  // --controller bcr|bcf
    std::optional<std::string> file;            // the .syx file; none: the store sequence alone
    // Checking the controller's answers (--verify), waiting for each (--handshake, implies verify),
    // on the input port --input names (else the one paired with the output).
    bool verify = false;
    bool handshake = false;
    std::optional<std::string> input;
};

struct DumpOptions {
    std::string file;
};

struct ReceiveOptions {
    std::optional<std::string> port;
    std::chrono::milliseconds timeout{5000};    // --timeout SECONDS without SysEx ends it; 0: never
    bool force = false;                         // --force: overwrite an existing file
    std::string file;
    // The longest message kept while its F7 has not come: what send loads at most. Not an
    // option; tests lower it.
    int64_t maxMessage = loader::kMaxSysExFileSize;
};

struct IdentifyOptions {
    std::optional<std::string> port;
    std::optional<std::string> input;
    std::chrono::milliseconds timeout{1000};    // --timeout SECONDS to gather answers
};

struct BackupOptions {
    std::optional<std::string> port;
    std::optional<std::string> input;
    std::optional<int> preset;                  // --preset 1..32; none: --preset current
    bool force = false;
    std::string file;
};

// True when `args` (the words after the command) ask for the command's help: --help or -h
// before a "--".
bool WantsHelp(const std::vector<std::string>& args);

// Each takes the words after the command's name. They raise UsageError for an unknown option,
// a missing or bad value, a missing or extra operand, and options that do not go together.
PortsOptions ParsePortsOptions(const std::vector<std::string>& args);
SendOptions ParseSendOptions(const std::vector<std::string>& args);
DumpOptions ParseDumpOptions(const std::vector<std::string>& args);
ReceiveOptions ParseReceiveOptions(const std::vector<std::string>& args);
IdentifyOptions ParseIdentifyOptions(const std::vector<std::string>& args);
BackupOptions ParseBackupOptions(const std::vector<std::string>& args);

}  // namespace cli

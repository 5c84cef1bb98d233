// patchloft-cli send: a file sent as the window's Send sends it, then the store sequence.
#pragma once

#include "Bcl.h"
#include "Cli.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct SendOptions {
    std::optional<std::string> port;            // --port: an index or (part of) a name
    bool monitor = false;                       // --monitor: the built-in monitor, whatever else answers
    std::optional<int> preset;                  // --preset 1..32
    bcl::Controller controller = bcl::Controller::BCR2000;  // --controller bcr|bcf
    std::optional<std::string> file;            // the .syx file; none: the store sequence alone
    // Checking the controller's answers (--verify), waiting for each (--handshake, implies verify),
    // on the input port --input names (else the one paired with the output); with --preset the
    // answers to FILE's lines are listened to in any case.
    bool verify = false;
    bool handshake = false;
    std::optional<std::string> input;
    // --store-anyway: the store sequence follows even when the unit reported errors in FILE's lines.
    bool storeAnyway = false;
};

SendOptions ParseSendOptions(const std::vector<std::string>& args);
// Sends a file as the window's Send does, then the store sequence when a preset is given.
int SendCommand(const SendOptions& options, Io& io);

}  // namespace cli

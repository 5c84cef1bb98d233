// patchloft-cli identify: the BCR-2000/BCF-2000 units that answer on a port.
#pragma once

#include "Cli.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct IdentifyOptions {
    std::optional<std::string> port;
    std::optional<std::string> input;
    std::chrono::milliseconds timeout{1000};    // --timeout SECONDS to gather answers
};

IdentifyOptions ParseIdentifyOptions(const std::vector<std::string>& args);
// Asks every controller on a port who it is and prints one line per unit that answered.
int IdentifyCommand(const IdentifyOptions& options, Io& io);

}  // namespace cli

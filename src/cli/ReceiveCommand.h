// patchloft-cli receive: the SysEx an input port receives, written to a file.
#pragma once

#include "Cli.h"
#include "SysExFile.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ReceiveOptions {
    std::optional<std::string> port;
    std::chrono::milliseconds timeout{5000};    // --timeout SECONDS without SysEx ends it; 0: never
    bool force = false;                         // --force: overwrite an existing file
    std::string file;
    // The longest message kept while its F7 has not come: what send loads at most. Not an
    // option; tests lower it.
    int64_t maxMessage = loader::kMaxSysExFileSize;
};

ReceiveOptions ParseReceiveOptions(const std::vector<std::string>& args);
// Writes the SysEx an input port receives to a file as it comes.
int ReceiveCommand(const ReceiveOptions& options, Io& io);

}  // namespace cli

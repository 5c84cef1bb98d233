// patchloft-cli receive: the SysEx an input port receives, written to a file; with --request,
// what a device sends back to a dump request.
#pragma once

#include "Cli.h"
#include "SysExFile.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// How long receive --request waits without SysEx, unless --timeout says otherwise.
constexpr std::chrono::milliseconds kRequestTimeout{2000};

struct ReceiveOptions {
    std::optional<std::string> port;
    std::chrono::milliseconds timeout{5000};    // --timeout SECONDS without SysEx ends it; 0: never
    // --request FILE: its messages go out first (on --output, else the output that pairs with
    // the input), once the input listens; the timeout then counts from the last of them.
    std::optional<std::string> request;
    std::optional<std::string> output;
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

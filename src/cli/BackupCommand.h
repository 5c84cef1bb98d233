// patchloft-cli backup: a preset of a controller fetched into a .syx file.
#pragma once

#include "Cli.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct BackupOptions {
    std::optional<std::string> port;
    std::optional<std::string> input;
    std::optional<int> preset;                  // --preset 1..32; none: --preset current
    bool force = false;
    std::string file;
};

BackupOptions ParseBackupOptions(const std::vector<std::string>& args);
// Fetches a preset (or the current setup) from a controller into a .syx file.
int BackupCommand(const BackupOptions& options, Io& io);

}  // namespace cli

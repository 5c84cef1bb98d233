// patchloft-cli backup: a preset of a controller fetched into a .syx file or a BCL text, or
// all 32 into a directory (BackupAll.h).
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
    bool allPresets = false;                    // --preset all: `file` is the directory
    bool force = false;
    // --format syx|bcl: SysEx bytes or BCL text; none: by FILE's name (.bcl and .txt: text).
    std::optional<std::string> format;
    std::string file;
};

// Whether a backup into `file` with `format` (as --format gives it) is written as BCL text.
bool BacksUpAsText(const std::string& file, const std::optional<std::string>& format);

BackupOptions ParseBackupOptions(const std::vector<std::string>& args);
// Fetches a preset (or the current setup) from a controller into a .syx file or a BCL text.
int BackupCommand(const BackupOptions& options, Io& io);

}  // namespace cli

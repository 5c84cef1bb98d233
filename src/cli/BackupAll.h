// patchloft-cli backup --preset all DIR: the 32 presets of a controller, each into a file of
// its own in DIR (preset-01.syx ... preset-32.syx, or .bcl with --format bcl).
#pragma once

#include "BackupCommand.h"

#include <string>
#include <vector>

namespace cli {

// The file preset `preset` (1..32) goes into: "<dir>/preset-07.syx" (".bcl" for BCL text).
std::string PresetFileIn(const std::string& dir, int preset, bool text);

// "7", "7 to 32", "3, 9 and 12 to 32": how the texts name a list of presets (ascending).
std::string PresetList(const std::vector<int>& presets);

// Every target is looked at before anything is fetched: DIR must be a directory that is there,
// and no file is overwritten without --force. Each preset then comes into its file whole, or the
// file is not written; a preset that came broken is named and the next one is asked for, but a
// controller that has stopped answering is not asked again: the presets from there on are named
// as not fetched. Exit status 1 when any preset is missing.
int BackupAllPresets(const BackupOptions& options, Io& io);

}  // namespace cli

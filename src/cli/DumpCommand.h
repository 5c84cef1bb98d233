// patchloft-cli dump: the messages of a file, sending nothing.
#pragma once

#include "Cli.h"

#include <string>
#include <vector>

namespace cli {

struct DumpOptions {
    std::string file;
    bool bcl = false;  // --bcl: the BCL lines as a text file holds them, instead of the messages
};

DumpOptions ParseDumpOptions(const std::vector<std::string>& args);
// Prints the messages of a file and a summary, sending nothing; with --bcl, its BCL lines as text.
int DumpCommand(const DumpOptions& options, Io& io);

}  // namespace cli

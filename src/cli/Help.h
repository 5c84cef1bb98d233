// The help texts of patchloft-cli and its commands, made from the command table.
#pragma once

#include <string>

namespace cli {

// The program's help: what it does, the commands, the exit codes.
std::string ProgramHelp();
// The help of one command of the table; "" for another name.
std::string CommandHelp(const std::string& command);
// "patchloft-cli <version>".
std::string VersionText();

}  // namespace cli

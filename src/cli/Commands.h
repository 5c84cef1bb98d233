// What the commands of patchloft-cli share. Each command (its own XCommand.h/.cpp, its entry
// in CommandTable.cpp) writes its results to io.out and its warnings and progress to io.err,
// gives the exit code, and raises an Exception (with the system's own text) for an error,
// which RunCli prints as one line.
#pragma once

#include "Cli.h"
#include "SysExFile.h"

#include <string>

class TMemoryStream;

namespace cli {

// The program's name as it starts every line it prints on standard error.
constexpr const char* kProgram = "patchloft-cli";

// Loads FILE for send and dump, SysEx or BCL text by its content: "-" is standard input, read
// to its end.
loader::FileSource LoadFileOrStandardInput(TMemoryStream& target, const std::string& file);
// How FILE is named in texts: "standard input" for "-", any other name escaped (ShownText).
std::string ShownFileName(const std::string& file);

// "patchloft-cli: warning: <text>" on io.err, the text escaped (ShownText) to one line.
void Warn(Io& io, const std::string& text);

}  // namespace cli

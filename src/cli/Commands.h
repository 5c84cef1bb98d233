// The commands of patchloft-cli. Each writes its results to io.out and its warnings and
// progress to io.err, gives the exit code, and raises an Exception (with the system's own
// text) for an error, which RunCli prints as one line.
#pragma once

#include "Arguments.h"
#include "Cli.h"

#include <string>

class TMemoryStream;

namespace cli {

// The program's name as it starts every line it prints on standard error.
constexpr const char* kProgram = "patchloft-cli";

// Lists the ports of one direction, one a line: index, tab, name (as ShownPortName shows it).
int PortsCommand(const PortsOptions& options, Io& io);
// Sends a file as the window's Send does, then the store sequence when a preset is given.
int SendCommand(const SendOptions& options, Io& io);
// Prints the messages of a file and a summary, sending nothing.
int DumpCommand(const DumpOptions& options, Io& io);
// Writes the SysEx an input port receives to a file as it comes.
int ReceiveCommand(const ReceiveOptions& options, Io& io);
// Asks every controller on a port who it is and prints one line per unit that answered.
int IdentifyCommand(const IdentifyOptions& options, Io& io);
// Fetches a preset (or the current setup) from a controller into a .syx file.
int BackupCommand(const BackupOptions& options, Io& io);

// Loads FILE for send and dump: "-" is standard input, read to its end.
void LoadFileOrStandardInput(TMemoryStream& target, const std::string& file);
// How FILE is named in texts: "standard input" for "-".
std::string ShownFileName(const std::string& file);

// "patchloft-cli: warning: <text>" on io.err.
void Warn(Io& io, const std::string& text);

}  // namespace cli

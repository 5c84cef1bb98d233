// patchloft-cli: the loader's job from a terminal. The commands are plain functions that take
// their arguments and the streams they write to, so the program and its tests run the same code.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;        // an error (its text on standard error), or a file cut short
constexpr int kExitUsage = 2;        // the command line is wrong
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C

// Where a command writes: its results to `out`, errors, warnings and progress to `err`.
// `errIsTerminal` says whether `err` is shown on a terminal (progress is drawn only then);
// `outIsTerminal` whether standard output is one too, where the monitor port prints.
struct Io {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    bool outIsTerminal = false;
};

// Runs the whole command line (args[0] is the program's name) and gives the exit code.
// Every error ends as one line on `io.err`; nothing is thrown.
int RunCli(const std::vector<std::string>& args, Io& io);

}  // namespace cli

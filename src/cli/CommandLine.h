// The words after a command's name, split into its options and operands by the options its
// entry in the command table declares, and the checks the commands' parsers share. A wrong
// command line raises UsageError (exit code 2); nothing here touches a MIDI port or a file.
#pragma once

#include "Bcl.h"

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A command line that cannot be run; `command` is the subcommand it belongs to ("" for the program).
class UsageError : public std::runtime_error {
public:
    UsageError(std::string command, const std::string& message)
        : std::runtime_error(message), FCommand(std::move(command)) {}
    const std::string& Command() const { return FCommand; }

private:
    std::string FCommand;
};

// One command's words: "--name value", "--name=value", flags, and "--" ending the options.
// The options are those the command's table entry lists; an unknown one, a value missing, or a
// value given to a flag is a usage error of the command.
class CommandLine {
public:
    // `command` must be a name of the command table (else std::logic_error: a fault of the program).
    CommandLine(const std::string& command, const std::vector<std::string>& args);

    const std::string& Command() const { return FCommand; }
    // Whether the flag or option was given.
    bool Has(const char* option) const { return FOptions.count(option) != 0; }
    // The value of an option, if it was given (the last one, if it was given more than once).
    std::optional<std::string> Value(const char* option) const;
    const std::vector<std::string>& Operands() const { return FOperands; }
    // Raises "missing <what>" for fewer than `least` operands, "unexpected argument" for more than `most`.
    void ExpectOperands(size_t least, size_t most, const char* what) const;

    // A usage error of this command.
    UsageError Error(const std::string& message) const { return UsageError(FCommand, message); }

private:
    std::string FCommand;
    std::map<std::string, std::string> FOptions;  // by long name; a flag has an empty value
    std::vector<std::string> FOperands;
};

// True when `args` (the words after the command) ask for the command's help: --help or -h
// before a "--".
bool WantsHelp(const std::vector<std::string>& args);

// The values options share; each raises a usage error of `line`'s command naming the option.
// A whole number from `least` to `most`: "<option> must be a number[ of <what>] from <least>
// to <most>, not '<text>'" for anything else (empty, a sign, a fraction, a trailing letter).
int ParseWholeNumber(const CommandLine& line, const char* option, const std::string& text, int least, int most,
                     const char* what = "");
int ParsePreset(const CommandLine& line, const std::string& text);                          // 1..32
bcl::Controller ParseController(const CommandLine& line, const std::string& text);       // bcr|bcf
// 0 to 86400 seconds; without `zero` (0 means "no end" where it is allowed), more than 0.
std::chrono::milliseconds ParseSeconds(const CommandLine& line, const char* option, const std::string& text,
                                       bool zero = true);

}  // namespace cli

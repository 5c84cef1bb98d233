// The commands of patchloft-cli, one entry each: its name, its options, how its words are
// parsed and how it runs, and its help. The program's help, a command's help and the bash
// completion follow from this table (the completion reads it from `patchloft-cli
// --command-table`), and the manual page is checked against it.
#pragma once

#include "Cli.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What completes a word on the command line: an option's value or a command's operand.
enum class Completion {
    None,         // nothing to offer
    Flag,         // an option without a value
    OutputPort,   // an output port's name
    InputPort,    // an input port's name
    SyxFile,      // a .syx file (or a folder to look into)
    AnyFile,      // any file
    Words,        // one of the words of `words`
};

struct OptionEntry {
    std::string_view name;            // "--port"
    std::string_view value;           // how its value is named in the help ("PORT"); "" for a flag
    std::string_view help;            // its lines in the command's help, '\n' between them
    Completion completion = Completion::Flag;
    std::string_view words;           // Words: the values, separated by spaces
};

struct CommandEntry {
    // Parses the words after the command's name and runs it with the options they give.
    using Runner = std::function<int(const std::vector<std::string>& args, Io& io)>;

    std::string_view name;
    std::vector<OptionEntry> options;
    Runner run;
    std::vector<std::string_view> usage;  // the forms after "patchloft-cli NAME"; the first one also
                                          // in the program's help
    std::string_view summary;             // its line in the program's help
    std::string_view help;                // the text of its help, between the usage and the options
    Completion operand = Completion::None;  // what completes its operands
};

// Makes the runner of an entry from the command's parser and the command itself.
template <class Options>
CommandEntry::Runner ParseThenRun(Options (*parse)(const std::vector<std::string>&), int (*command)(const Options&, Io&))
{
    return [parse, command](const std::vector<std::string>& args, Io& io) { return command(parse(args), io); };
}

// Every command, in the order the help lists them.
const std::vector<CommandEntry>& CommandTable();
// The entry named `name`; nullptr for no command of that name.
const CommandEntry* FindCommand(std::string_view name);

// The table for the bash completion, one line a word of a command, its fields separated by tabs:
// the command, the option ("-" for the operands), what completes it (flag, output-port,
// input-port, syx-file, file, none, words) and, for words, the words.
void PrintCommandTable(std::ostream& out);

}  // namespace cli

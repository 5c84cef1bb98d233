/*
 * Builds the help texts from the command table, so a new entry shows up without a change here.
 * ProgramHelp lists the entries and CommandHelp spells out one of them; both lay out their
 * two-column parts with Columned.
 */
#include "Help.h"

#include "CommandTable.h"
#include "Version.h"

namespace cli {

namespace {

// `text` after `head`, its text starting at column `column`: on the same line where `head`
// leaves room, else on the next; each further line of `text` indented to that column too.
std::string Columned(const std::string& head, std::string_view text, size_t column)
{
    std::string out = head;
    // At least one space must fit between head and text. For column 23, a head of 22 characters
    // gets one space, while one of 23 moves the text to the next line.
    if (out.size() + 1 <= column)
        out.append(column - out.size(), ' ');
    else
        out += "\n" + std::string(column, ' ');
    for (const char c : text) {
        out += c;
        // The last newline is added after the loop, so a text that already ended in one would
        // leave a line of spaces.
        if (c == '\n')
            out.append(column, ' ');
    }
    return out + "\n";
}

}  // namespace

std::string ProgramHelp()
{
    std::string help =
        "Usage: patchloft-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
        "Sends System Exclusive (.syx) files to MIDI ports one message at a time, 15 ms apart,\n"
        "and makes a Behringer BCR-2000 or BCF-2000 store what it got into a preset.\n"
        "\n"
        "Commands:\n";
    // Each entry needs at least one usage form, as front() on an empty vector is undefined.
    for (const auto& entry : CommandTable())
        help += Columned("  " + std::string(entry.name) + " " + std::string(entry.usage.front()), entry.summary, 31);
    help +=
        "\n"
        "Options:\n"
        "  -h, --help                   show this help (or a command's: patchloft-cli send --help)\n"
        "  --version                    show the version\n"
        "\n"
        "Where no MIDI system runs, the only output port is \"Patchloft Monitor\", which prints\n"
        "each message it is sent.\n"
        "\n"
        "Exit status: 0 done, 1 an error (or a file cut short), 2 a wrong command line,\n"
        "130 stopped by Ctrl-C.\n";
    return help;
}

std::string CommandHelp(const std::string& command)
{
    const CommandEntry* entry = FindCommand(command);
    if (entry == nullptr)
        return {};
    std::string help;
    // The seven spaces are as wide as "Usage: ", so the further forms line up under the first.
    for (size_t i = 0; i < entry->usage.size(); ++i)
        help += std::string(i == 0 ? "Usage: " : "       ") + "patchloft-cli " + command + " " +
                std::string(entry->usage[i]) + "\n";
    // Added as it stands, so the entry's help has to bring its own line breaks, the last one
    // included.
    help += entry->help;
    if (!entry->options.empty())
        help += "\n";
    for (const auto& option : entry->options) {
        std::string head = "  " + std::string(option.name);
        if (!option.value.empty())
            head += " " + std::string(option.value);
        help += Columned(head, option.help, 23);
    }
    return help;
}

std::string VersionText() { return std::string("patchloft-cli ") + kPatchloftVersion + "\n"; }

}  // namespace cli

#include "Cli.h"

#include "CommandLine.h"
#include "CommandTable.h"
#include "Commands.h"
#include "Help.h"

#include <exception>
#include <ostream>

namespace cli {

namespace {

// One line, whatever the text holds.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, Io& io)
{
    try {
        if (args.size() < 2)
            throw UsageError("", "no command given");
        const std::string& first = args[1];
        if (first == "--help" || first == "-h" || first == "help") {
            io.out << ProgramHelp() << std::flush;
            return kExitOk;
        }
        if (first == "--version") {
            io.out << VersionText() << std::flush;
            return kExitOk;
        }
        // Not in the help: what the bash completion reads.
        if (first == "--command-table" && args.size() == 2) {
            PrintCommandTable(io.out);
            return kExitOk;
        }
        if (!first.empty() && first[0] == '-')
            throw UsageError("", "unknown option " + first);
        const CommandEntry* entry = FindCommand(first);
        if (entry == nullptr)
            throw UsageError("", "unknown command '" + first + "'");
        const std::vector<std::string> rest(args.begin() + 2, args.end());
        if (WantsHelp(rest)) {
            io.out << CommandHelp(first) << std::flush;
            return kExitOk;
        }
        return entry->run(rest, io);
    } catch (const UsageError& e) {
        const std::string who = e.Command().empty() ? kProgram : std::string(kProgram) + " " + e.Command();
        io.err << who << ": " << OneLine(e.what()) << " (see '" << who << " --help')\n" << std::flush;
        return kExitUsage;
    } catch (const std::exception& e) {
        io.err << kProgram << ": " << OneLine(e.what()) << '\n' << std::flush;
        return kExitError;
    }
}

}  // namespace cli

#include "Cli.h"

#include "CommandLine.h"
#include "CommandTable.h"
#include "Commands.h"
#include "Help.h"
#include "Interrupt.h"
#include "ShownText.h"

#include <exception>
#include <ostream>

namespace cli {

namespace {

// One line, whatever the text holds: an error's text may carry names from anywhere (a port's).
std::string OneLine(const std::string& text) { return ShownText(text); }

}  // namespace

int RunCli(const std::vector<std::string>& args, Io& io)
{
    ForgetInterrupt();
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
        // An error on the way out after Ctrl-C (a server that stopped answering) ends it as Ctrl-C does.
        return Interrupted() ? kExitInterrupted : kExitError;
    }
}

}  // namespace cli

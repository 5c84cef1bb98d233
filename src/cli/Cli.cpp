#include "Cli.h"

#include "Arguments.h"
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

int RunCommand(const std::string& command, const std::vector<std::string>& args, Io& io)
{
    if (command == "ports")
        return PortsCommand(ParsePortsOptions(args), io);
    if (command == "send")
        return SendCommand(ParseSendOptions(args), io);
    if (command == "dump")
        return DumpCommand(ParseDumpOptions(args), io);
    if (command == "receive")
        return ReceiveCommand(ParseReceiveOptions(args), io);
    if (command == "identify")
        return IdentifyCommand(ParseIdentifyOptions(args), io);
    if (command == "backup")
        return BackupCommand(ParseBackupOptions(args), io);
    throw UsageError("", "unknown command '" + command + "'");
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
        if (!first.empty() && first[0] == '-')
            throw UsageError("", "unknown option " + first);
        const std::vector<std::string> rest(args.begin() + 2, args.end());
        if (!CommandHelp(first).empty() && WantsHelp(rest)) {
            io.out << CommandHelp(first) << std::flush;
            return kExitOk;
        }
        return RunCommand(first, rest, io);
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

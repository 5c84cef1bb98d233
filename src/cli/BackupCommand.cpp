#include "BackupCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "ControllerTalk.h"
#include "BclText.h"
#include "Dialogue.h"
#include "Exception.h"
#include "Interrupt.h"
#include "MidiOutput.h"
#include "OutputFile.h"
#include "OutputPort.h"
#include "PortMatch.h"

#include <cctype>
#include <ostream>

namespace cli {

namespace {

// How long the controller may be silent, before its first line and between two.
constexpr std::chrono::milliseconds kLineTimeout{2000};

}  // namespace

BackupOptions ParseBackupOptions(const std::vector<std::string>& args)
{
    const CommandLine line("backup", args);
    line.ExpectOperands(1, 1, "FILE");
    BackupOptions options;
    options.port = line.Value("--port");
    options.input = line.Value("--input");
    const auto preset = line.Value("--preset");
    if (!preset)
        throw line.Error("--preset N (1 to 32) or --preset current is needed");
    if (*preset != "current") {
        try {
            options.preset = ParsePreset(line, *preset);
        } catch (const UsageError&) {
            throw line.Error("--preset must be a number from 1 to 32 or current, not '" + *preset + "'");
        }
    }
    options.force = line.Has("--force");
    options.format = line.Value("--format");
    if (options.format && *options.format != "syx" && *options.format != "bcl")
        throw line.Error("--format must be syx or bcl, not '" + *options.format + "'");
    options.file = line.Operands()[0];
    return options;
}

bool BacksUpAsText(const std::string& file, const std::optional<std::string>& format)
{
    if (format)
        return *format == "bcl";
    const auto dot = file.rfind('.');
    if (dot == std::string::npos || file.find('/', dot) != std::string::npos)
        return false;
    std::string suffix = file.substr(dot + 1);
    for (char& c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == "bcl" || suffix == "txt";
}

int BackupCommand(const BackupOptions& options, Io& io)
{
    // Ctrl-C ends the wait for the controller's lines at once (see ReceiveCommand).
    InterruptCatcher catcher(true);
    TMidiOutput& output = *MidiOutput();
    const int port = ChoosePort(output, options.port, "output");
    const std::string portName = output.Name(port);
    const int inputPort = ChooseControllerInput(port, options.input);
    const std::string what = options.preset ? "preset " + std::to_string(*options.preset) : "the current setup";

    // The file is refused (it exists) or reserved before anything is sent; it is written only
    // once the whole preset has come, and taken back on every other way out.
    OutputFile file(options.file, "backup");
    file.Open(options.force);
    controller::BackupResult backup;
    try {
        controller::MessageInbox inbox;
        controller::ControllerInput input(inputPort, inbox);
        OpenOutputPort open(port);
        backup = controller::Backup(port, inbox, options.preset, kLineTimeout, WaitOrInterrupt);
        open.Close();
        input.Close();
        if (backup.stopped) {
            file.Discard();
            io.err << kProgram << ": stopped after " << backup.lines.size() << " lines of " << what << "; "
                   << options.file << " was not written\n"
                   << std::flush;
            return kExitInterrupted;
        }
        if (backup.lines.empty())
            throw Exception("no controller answered on " + ShownPortName(portName) + " within " + Seconds(kLineTimeout) +
                            ListenedOn(inputPort, options.input.has_value()));
        if (backup.gapAt)
            throw Exception(Format("Lines of %s were lost: line %d came with index %d; %s was not written",
                                   what.c_str(), *backup.gapAt + 1, backup.lines[static_cast<size_t>(*backup.gapAt)].index,
                                   options.file.c_str()));
        if (!backup.complete)
            throw Exception(Format("The controller stopped after %zu lines of %s, before \"$end\"; %s was not written",
                                   backup.lines.size(), what.c_str(), options.file.c_str()));
        const bool text = BacksUpAsText(options.file, options.format);
        controller::Bytes bytes;
        if (text) {
            std::vector<std::string> lines;
            for (const auto& received : backup.lines)
                lines.push_back(received.text);
            std::string written;
            try {
                written = bcl::WriteBclText(lines);
            } catch (const Exception& e) {
                throw Exception(e.Message() + "; " + options.file + " was not written (--format syx keeps every line)");
            }
            bytes.assign(written.begin(), written.end());
        } else {
            bytes = controller::BackupFile(backup.lines);
        }
        file.Begin();
        file.Queue(bytes);
        file.Flush();
        file.Close();
        io.out << "Backed up " << what << " of the " << controller::ModelName(backup.lines.front().model)
               << " (device " << backup.lines.front().device + 1 << "): " << backup.lines.size() << " lines ("
               << bytes.size() << " bytes) into " << options.file << '\n'
               << std::flush;
    } catch (...) {
        file.Discard();
        throw;
    }
    return kExitOk;
}

}  // namespace cli

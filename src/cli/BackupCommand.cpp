/*
 * Turns the words after "backup" into BackupOptions and backs up one preset into one file; "all"
 * goes on to BackupAllPresets. A single backup keeps a fixed order: open the target, ask the
 * controller, check and convert the answer, then write. An interrupt ends it with its own exit
 * code, other failures with an exception, and once the target is open both discard it.
 */
#include "BackupCommand.h"

#include "BackupAll.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Exception.h"
#include "Interrupt.h"
#include "OutputFile.h"
#include "PresetFetch.h"

#include <cctype>
#include <ostream>

namespace cli {

BackupOptions ParseBackupOptions(const std::vector<std::string>& args)
{
    const CommandLine line("backup", args);
    BackupOptions options;
    options.port = line.Value("--port");
    options.input = line.Value("--input");
    const auto preset = line.Value("--preset");
    if (!preset)
        throw line.Error("--preset N (1 to 32), --preset current or --preset all is needed");
    // Settled before the operand check, which uses it to name the missing word DIR or FILE.
    options.allPresets = *preset == "all";
    line.ExpectOperands(1, 1, options.allPresets ? "DIR" : "FILE");
    // "current" leaves options.preset empty.
    if (*preset != "current" && !options.allPresets) {
        try {
            options.preset = ParsePreset(line, *preset);
        } catch (const UsageError&) {
            // ParsePreset's own text speaks of numbers alone; for 33 or "al" this one names the
            // two words as well.
            throw line.Error("--preset must be a number from 1 to 32, current or all, not '" + *preset + "'");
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
    // A dot with a slash after it belongs to a directory: "old.bcl/dump" has no suffix and becomes
    // SysEx, while "Dump.BCL" is text.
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
    if (options.allPresets)
        return BackupAllPresets(options, io);
    // Ctrl-C ends the wait for the controller's lines at once (see ReceiveCommand).
    InterruptCatcher catcher(true);
    PresetFetch fetch(options);
    const std::string what = BackupWhat(options.preset);

    // The file is refused (it exists) or reserved before anything is sent; it is written only
    // once the whole preset has come, and taken back on every other way out.
    OutputFile file(options.file, "backup");
    file.Open(options.force);
    try {
        fetch.Open();
        const controller::BackupResult backup = fetch.Fetch(options.preset);
        fetch.Close();
        // Looked at before the empty check, so an interrupt ahead of the first line is not
        // reported as a controller that gave no answer.
        if (backup.stopped) {
            file.Discard();
            io.err << kProgram << ": stopped after " << backup.lines.size() << " lines of " << what << "; "
                   << file.Name() << " was not written\n"
                   << std::flush;
            return kExitInterrupted;
        }
        if (backup.lines.empty())
            throw Exception(fetch.NoAnswerText());
        if (const auto fault = BackupFault(backup, what))
            throw Exception(*fault + "; " + file.Name() + " was not written");
        // Converted before Begin, so a conversion that throws does so with nothing written yet.
        const controller::Bytes bytes = BackupBytes(backup, BacksUpAsText(options.file, options.format), file.Name());
        file.Begin();
        file.Queue(bytes);
        file.Flush();
        file.Close();
        // The lines count devices from 0, the message from 1: device 0 is shown as 1.
        io.out << "Backed up " << what << " of the " << controller::ModelName(backup.lines.front().model)
               << " (device " << backup.lines.front().device + 1 << "): " << backup.lines.size() << " lines ("
               << bytes.size() << " bytes) into " << file.Name() << '\n'
               << std::flush;
    } catch (...) {
        file.Discard();
        throw;
    }
    return kExitOk;
}

}  // namespace cli

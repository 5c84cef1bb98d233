/*
 * Fetches the presets of a controller one after another and writes each into its own file in a
 * directory. The directory and the target files are checked before the controller is asked for
 * anything. Each preset then ends up as written or failed; silence from the controller ends the
 * asking, and the presets after it are listed as unasked. A preset that came badly does not stop
 * the run, while a file that cannot be written does. The closing lines and the exit code are made
 * from those lists.
 */
#include "BackupAll.h"

#include "Bcl.h"
#include "Commands.h"
#include "ControllerTalk.h"
#include "Exception.h"
#include "Interrupt.h"
#include "OutputFile.h"
#include "PresetFetch.h"
#include "ShownText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sys/stat.h>

namespace cli {

namespace {

// The last preset's number serves as the count as well, since the loops begin at 1.
constexpr int kPresets = bcl::kLastPreset;

// Raises unless `dir` is a directory that is there.
void CheckDirectory(const std::string& dir)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a directory is accepted here, unlike a link in
    // place of a target file.
    if (stat(dir.c_str(), &info) != 0)
        throw Exception(Format("Cannot write into directory %s: %s", ShownText(dir).c_str(), std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        throw Exception(Format("%s is not a directory: --preset all writes a file for each preset into one",
                               ShownText(dir).c_str()));
}

// Raises, naming them, when targets are there that may not be replaced.
void CheckTargets(const std::vector<std::string>& files, bool force)
{
    std::vector<std::string> there;
    for (const std::string& file : files) {
        struct stat info {};
        // lstat looks at a link itself, so a link whose target is gone is still found. A failing
        // call counts as no file there.
        if (lstat(file.c_str(), &info) != 0)
            continue;
        // Refused even with --force, which covers only files that are not links.
        if (S_ISLNK(info.st_mode))
            throw Exception(Format("File %s is a symbolic link; backup does not write through one",
                                   ShownText(file).c_str()));
        if (!force)
            there.push_back(ShownText(file));
    }
    if (there.empty())
        return;
    if (there.size() == 1)
        throw Exception("File " + there[0] + " exists; give --force to overwrite it; nothing was fetched");
    // Keeps the message short: with five files there, three are named, then "and 2 more".
    constexpr size_t kShown = 3;
    std::string named;
    for (size_t i = 0; i < there.size() && i < kShown; ++i)
        named += (i == 0 ? "" : ", ") + there[i];
    if (there.size() > kShown)
        named += " and " + std::to_string(there.size() - kShown) + " more";
    throw Exception(Format("%zu files exist (%s); give --force to overwrite them; nothing was fetched",
                           there.size(), named.c_str()));
}

// The preset under way, redrawn in place on a terminal (as a send's progress is).
void ShowProgress(Io& io, int preset, int written)
{
    if (!io.errIsTerminal)
        return;
    // The carriage return goes back to the start of the line, and the escape sequence erases what
    // is left of a longer earlier text.
    io.err << "\rpreset " << preset << " of " << kPresets << ", " << written << " written\x1b[K" << std::flush;
}

// Called before other text goes out, so that the text does not land behind a progress line.
void ClearProgress(Io& io)
{
    if (io.errIsTerminal)
        io.err << "\r\x1b[K" << std::flush;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> presets;
    for (int preset = first; preset <= last; ++preset)
        presets.push_back(preset);
    return presets;
}

}  // namespace

// Preset 5 in "out" gives "out/preset-05.syx", or "out/preset-05.bcl" for text. The two digits
// keep the files in preset order when sorted by name. An empty `dir` gives the bare name.
std::string PresetFileIn(const std::string& dir, int preset, bool text)
{
    char name[32];
    std::snprintf(name, sizeof name, "preset-%02d.%s", preset, text ? "bcl" : "syx");
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Expects ascending numbers. Three or more in a row become one run, while two stay separate: 1, 2,
// 3, 5, 7, 8 gives "1 to 3, 5, 7 and 8".
std::string PresetList(const std::vector<int>& presets)
{
    std::vector<std::string> runs;
    for (size_t i = 0; i < presets.size();) {
        size_t end = i;
        while (end + 1 < presets.size() && presets[end + 1] == presets[end] + 1)
            ++end;
        const std::string first = std::to_string(presets[i]);
        if (end == i)
            runs.push_back(first);
        else if (end == i + 1)
            runs.insert(runs.end(), {first, std::to_string(presets[end])});
        else
            runs.push_back(first + " to " + std::to_string(presets[end]));
        i = end + 1;
    }
    std::string text;
    for (size_t i = 0; i < runs.size(); ++i)
        text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
    return text;
}

int BackupAllPresets(const BackupOptions& options, Io& io)
{
    const std::string& dir = options.file;
    const bool text = options.format && *options.format == "bcl";
    CheckDirectory(dir);
    std::vector<std::string> files;
    for (int preset = 1; preset <= kPresets; ++preset)
        files.push_back(PresetFileIn(dir, preset, text));
    // All targets are checked up front, so a file in the way of preset 20 is reported before
    // preset 1 is fetched.
    CheckTargets(files, options.force);

    // Ctrl-C ends the wait for the controller's lines at once (see ReceiveCommand).
    InterruptCatcher catcher(true);
    PresetFetch fetch(options);
    fetch.Open();
    std::vector<int> written;
    std::vector<int> failed;
    std::vector<int> unasked;  // not asked for: the controller had stopped answering
    std::optional<controller::BclLine> unit;  // the first line that came: its device and model
    int lines = 0;
    size_t bytes = 0;
    // A text for a preset that did not come whole; it is named again in the last line.
    const auto fail = [&](int preset, const std::string& why) {
        ClearProgress(io);
        io.err << kProgram << ": " << why << '\n' << std::flush;
        failed.push_back(preset);
    };
    // Ctrl-C: what came stays, the preset under way is named.
    const auto stopped = [&](size_t linesCame, const std::string& what) {
        // Files already written are left in place; the count in the text tells how many there are.
        fetch.Close();
        ClearProgress(io);
        io.err << kProgram << ": stopped after " << linesCame << " lines of " << what << "; " << written.size()
               << " of " << kPresets << " presets were written into " << ShownText(dir) << '\n'
               << std::flush;
        return kExitInterrupted;
    };
    for (int preset = 1; preset <= kPresets; ++preset) {
        ShowProgress(io, preset, static_cast<int>(written.size()));
        const std::string& name = files[static_cast<size_t>(preset - 1)];
        const std::string what = BackupWhat(preset);
        // The last answer's copies (a route that doubles it) come before this request, never after.
        if (preset > 1 && !fetch.AwaitQuiet())
            return stopped(0, what);
        const controller::BackupResult backup = fetch.Fetch(preset);
        // Tested before the check for no lines, since an interrupt before the first line would
        // otherwise be taken for a silent controller.
        if (backup.stopped)
            return stopped(backup.lines.size(), what);
        if (backup.lines.empty()) {
            ClearProgress(io);
            // Each earlier preset is in one of the two lists, so both are empty only at preset 1.
            // Silence there means that the controller never answered, and the command fails as a
            // whole.
            if (written.empty() && failed.empty())
                throw Exception(fetch.NoAnswerText() + "; nothing was written");
            // It has stopped answering: the rest are not asked for, each a wait for nothing.
            io.err << kProgram << ": the controller sent nothing for " << what << " within "
                   << Seconds(PresetFetch::kLineTimeout) << "; it is not asked for more\n" << std::flush;
            failed.push_back(preset);
            // After the last preset the range is empty, and the closing text then leaves out its
            // "not fetched" part.
            unasked = Range(preset + 1, kPresets);
            break;
        }
        const auto& first = backup.lines.front();
        // Set from the first answer even if that preset fails later, so all presets are measured
        // against the same unit and the directory does not end up with a mix of two controllers.
        if (!unit)
            unit = first;
        if (first.device != unit->device || first.model != unit->model) {
            fail(preset, Format("%s came from another unit (the %s with device %d); %s was not written", what.c_str(),
                                controller::ModelName(first.model).c_str(), first.device + 1, ShownText(name).c_str()));
            continue;
        }
        // A fault found in the answer costs this preset alone; its file is not opened, and the
        // loop goes on to the next.
        if (const auto fault = BackupFault(backup, what)) {
            fail(preset, *fault + "; " + ShownText(name) + " was not written");
            continue;
        }
        controller::Bytes content;
        try {
            // The content is made in full before the file is opened, so a failure here leaves an
            // existing file untouched.
            content = BackupBytes(backup, text, ShownText(name));
        } catch (const Exception& e) {
            fail(preset, e.Message());
            continue;
        }
        try {
            OutputFile file(name, "backup");
            file.Open(options.force);
            file.Begin();
            file.Queue(content);
            file.Flush();
            file.Close();
        } catch (const Exception& e) {
            // A directory that takes no more files takes none of the rest either.
            ClearProgress(io);
            throw Exception(e.Message() + "; presets written: " + (written.empty() ? "none" : PresetList(written)));
        }
        // Counted only after Close has returned, so the totals and the list in an error text hold
        // finished files only.
        written.push_back(preset);
        lines += static_cast<int>(backup.lines.size());
        bytes += content.size();
    }
    fetch.Close();
    ClearProgress(io);
    // `unit` has a value whenever a preset was written, which makes the accesses below valid. The
    // count reads "32 presets" when all were written, otherwise for example "30 of 32 presets".
    if (!written.empty())
        io.out << "Backed up " << (written.size() == static_cast<size_t>(kPresets) ? "" : std::to_string(written.size()) + " of ")
               << kPresets << " presets of the " << controller::ModelName(unit->model) << " (device "
               << unit->device + 1 << "): " << lines << " lines (" << bytes << " bytes) into " << ShownText(dir)
               << '\n' << std::flush;
    // Checking `failed` is enough: `unasked` is filled only after the silent preset has been added
    // to `failed`.
    if (failed.empty())
        return kExitOk;
    // If preset 7 got no answer and the earlier ones were written, this reads "not backed up:
    // preset 7; not fetched: presets 8 to 32".
    io.err << kProgram << ": not backed up: " << (failed.size() == 1 ? "preset " : "presets ") << PresetList(failed);
    if (!unasked.empty())
        io.err << "; not fetched: " << (unasked.size() == 1 ? "preset " : "presets ") << PresetList(unasked);
    io.err << '\n' << std::flush;
    return kExitError;
}

}  // namespace cli

/*
 * Runs the controller side of a backup: the constructor settles the two ports, Open opens them,
 * and Fetch and AwaitQuiet then work on the one inbox that the input was opened with. Both
 * dereference that inbox unchecked, so Open must come first. The free functions need no port: they
 * name the request, judge the gathered lines and turn them into file bytes.
 */
#include "PresetFetch.h"

#include "BclText.h"
#include "ControllerTalk.h"
#include "Exception.h"
#include "MidiOutput.h"
#include "PortMatch.h"

namespace cli {

// FInput is chosen from FOutput, so FOutput must stay declared before it.
PresetFetch::PresetFetch(const BackupOptions& options)
    : FOutput(ChoosePort(*MidiOutput(), options.port, "output")),
      FInputChosen(options.input.has_value()),
      FInput(ChooseControllerInput(FOutput, options.input)),
      FOutputName(MidiOutput()->Name(FOutput))
{
}

void PresetFetch::Open()
{
    MidiOutput()->CheckCarries(FOutput, controller::DataRequest(std::nullopt).size(), "the preset request");
    FInbox.emplace();
    // The input listens before any request can go out, and the inbox, declared earlier, outlives
    // it.
    FListening.emplace(FInput, *FInbox);
    FOpen.emplace(FOutput);
}

controller::BackupResult PresetFetch::Fetch(std::optional<int> preset)
{
    return controller::Backup(FOutput, *FInbox, preset, kLineTimeout, WaitOrInterrupt);
}

bool PresetFetch::AwaitQuiet()
{
    return controller::AwaitQuiet(*FInbox, kQuiet, kQuietAtMost, WaitOrInterrupt);
}

void PresetFetch::Close()
{
    // Either port may be empty here, when Open was not called or threw partway.
    if (FOpen)
        FOpen->Close();
    if (FListening)
        FListening->Close();
}

std::string PresetFetch::NoAnswerText() const
{
    return "no controller answered on " + ShownPortName(FOutputName) + " within " + Seconds(kLineTimeout) +
           ListenedOn(FInput, FInputChosen);
}

std::string BackupWhat(std::optional<int> preset)
{
    return preset ? "preset " + std::to_string(*preset) : "the current setup";
}

std::optional<std::string> BackupFault(const controller::BackupResult& backup, const std::string& what)
{
    if (backup.gapAt)
        return Format("Lines of %s were lost: line %d came with index %d", what.c_str(), *backup.gapAt + 1,
                      backup.lines[static_cast<size_t>(*backup.gapAt)].index);
    if (!backup.complete)
        return Format("The controller stopped after %zu lines of %s, before \"$end\"", backup.lines.size(),
                      what.c_str());
    return std::nullopt;
}

controller::Bytes BackupBytes(const controller::BackupResult& backup, bool text, const std::string& file)
{
    if (!text)
        return controller::BackupFile(backup.lines);
    std::vector<std::string> lines;
    // Text keeps only each line's text, not its index.
    for (const auto& received : backup.lines)
        lines.push_back(received.text);
    std::string written;
    try {
        written = bcl::WriteBclText(lines);
    } catch (const Exception& e) {
        throw Exception(e.Message() + "; " + file + " was not written (--format syx keeps every line)");
    }
    return controller::Bytes(written.begin(), written.end());
}

}  // namespace cli

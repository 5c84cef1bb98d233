#include "SendCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "ControllerTalk.h"
#include "Dialogue.h"
#include "Exception.h"
#include "Interrupt.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "OutputPort.h"
#include "PortMatch.h"
#include "PortPairing.h"
#include "Progress.h"
#include "SendFiles.h"
#include "StoreDecision.h"
#include "MidiSystem.h"

#include <algorithm>
#include <exception>
#include <ostream>

namespace cli {

namespace {

// Opens the input that pairs with output port `port` into `inbox`, when one pairs and it opens;
// otherwise leaves both empty and the send goes on without answers.
void ListenQuietly(int port, std::optional<controller::MessageInbox>& inbox,
                   std::optional<controller::ControllerInput>& listening)
{
    try {
        const auto input = controller::PairedInput(MidiOutput()->SystemName(port), MidiInput()->SystemNames());
        if (!input)
            return;
        inbox.emplace();
        listening.emplace(*input, *inbox);
    } catch (const std::exception&) {
        listening.reset();
        inbox.reset();
    }
}

// "patchloft-cli: the controller reported errors in 1 of 7 BCL lines:", a line for each,
// then that the preset was left as it was.
void PrintRefusal(Io& io, const controller::StoreDecision& decision, int preset)
{
    io.err << kProgram << ": " << ShownText(controller::RefusalSummary(decision)) << ":\n";
    for (const auto& reason : controller::RefusalReasons(decision, 10))
        io.err << "  " << ShownText(reason) << '\n';
    io.err << kProgram << ": the store sequence was not sent: preset " << preset
           << " was left as it was (--store-anyway sends it regardless)\n"
           << std::flush;
}

}  // namespace

SendOptions ParseSendOptions(const std::vector<std::string>& args)
{
    const CommandLine line("send", args);
    SendOptions options;
    options.files = line.Operands();
    if (std::count(options.files.begin(), options.files.end(), "-") > 1)
        throw line.Error("- (standard input) is given twice: it can be read only once");
    if (const auto pause = line.Value("--pause"))
        options.pause = std::chrono::milliseconds(ParseWholeNumber(
            line, "--pause", *pause, 0, static_cast<int>(loader::kLongestPause.count()), "milliseconds"));
    if (const auto rate = line.Value("--rate"))
        options.rate = ParseWholeNumber(line, "--rate", *rate, 1, kMidiCableBytesPerSecond, "bytes a second");
    options.handshake = line.Has("--handshake");
    options.verify = options.handshake || line.Has("--verify");
    options.input = line.Value("--input");
    options.port = line.Value("--port");
    options.monitor = line.Has("--monitor");
    if (options.monitor && options.port)
        throw line.Error("--monitor goes without --port: the monitor is the one port then");
    if (options.monitor && (options.verify || options.input))
        throw line.Error("--monitor goes without --verify, --handshake and --input: the monitor gives no answers");
    const auto preset = line.Value("--preset");
    const auto controller = line.Value("--controller");
    if (options.input && !options.verify && !preset)
        throw line.Error("--input goes with --verify, --handshake or --preset");
    if (preset)
        options.preset = ParsePreset(line, *preset);
    if (controller)
        options.controller = ParseController(line, *controller);
    if (preset && !controller)
        throw line.Error("--preset needs --controller bcr or bcf");
    if (controller && !preset)
        throw line.Error("--controller goes with --preset");
    options.storeAnyway = line.Has("--store-anyway");
    if (options.storeAnyway && !preset)
        throw line.Error("--store-anyway goes with --preset");
    if (options.files.empty() && !options.preset)
        throw line.Error("nothing to send: give a FILE, or --preset and --controller");
    return options;
}

int SendCommand(const SendOptions& options, Io& io)
{
    // Before the first listing: the monitor becomes the only port, so nothing of this machine's
    // MIDI systems is even listed.
    if (options.monitor)
        UseMidiMonitorOnly();
    TMidiOutput& output = *MidiOutput();
    const int port = ChoosePort(output, options.port, "output");
    const std::string portName = output.Name(port);

    // Every file before anything is sent: a missing or bad one sends nothing.
    SendFiles loaded = LoadSendFiles(options.files);
    TMemoryStream& file = loaded.messages;
    const bool anyFile = !options.files.empty();
    const loader::MessageLayout layout = loader::CutMessages(file);
    // Every message against what the port carries, before anything is listened to or sent.
    std::string fileNames;
    for (const LoadedFile& loadedFile : loaded.files)
        fileNames += (fileNames.empty() ? "" : ", ") + loadedFile.name;
    loader::CheckPortCarries(port, layout, fileNames, options.preset, options.controller);

    InterruptCatcher catcher;
    // --verify: the answers' input is open before the first message goes out. Before a store
    // the unit is listened to in any case, on the input that pairs with the output when there
    // is one, so a file it took with errors is not stored.
    std::optional<controller::MessageInbox> inbox;
    std::optional<controller::ControllerInput> listening;
    if (options.verify) {
        const int input = ChooseControllerInput(port, options.input);
        inbox.emplace();
        listening.emplace(input, *inbox);
    } else if (options.preset && options.input) {
        const int input = ChoosePort(*MidiInput(), options.input, "input");
        inbox.emplace();
        listening.emplace(input, *inbox);
    } else if (options.preset && anyFile) {
        ListenQuietly(port, inbox, listening);
    }
    OpenOutputPort open(port);
    if (options.rate != kMidiCableBytesPerSecond)
        output.SetRate(port, options.rate);
    TMemoryStream packet;
    ProgressLine progress(io.err, io.errIsTerminal, {options.pause, options.rate});

    // A port that prints (the monitor) may share the terminal: its lines go on a line of their
    // own, and the progress line is drawn again under them.
    loader::SendHooks hooks;
    if (io.outIsTerminal)
        hooks.send = [&progress](int index, TMemoryStream& stream) {
            progress.Clear();
            loader::SendMessage({}, index, stream);  // the loader's own send
        };
    std::optional<controller::CheckedSend> checked;
    if (listening) {
        checked.emplace(*inbox, options.handshake, WaitOrInterrupt, hooks);
        checked->NameSources(loaded.sources);
        hooks = checked->Hooks();
    }
    const auto stoppedWaiting = [&] {
        progress.Clear();
        io.err << kProgram << ": stopped while waiting for the controller's answer\n";
        return kExitInterrupted;
    };
    loader::SendFileResult sent;
    int gone = 0;  // messages that went out whole
    if (!Interrupted()) {
        try {
            sent = loader::SendFile(
                file, packet, port,
                [&](const loader::SendProgress& step) {
                    gone = step.message;
                    progress.Update(step);
                    return !Interrupted();
                },
                hooks, options.pause);
        } catch (const controller::Stopped&) {
            return stoppedWaiting();
        } catch (const Exception& e) {
            // Also where no progress line showed it: how far the file went.
            const int total = static_cast<int>(layout.messages.size());
            progress.Clear();
            throw Exception(e.Message() + "; " + std::to_string(gone) + " of " + std::to_string(total) +
                            (total == 1 ? " message" : " messages") + " had gone out");
        }
    }
    progress.Clear();

    const int total = static_cast<int>(layout.messages.size());
    const bool fileDone = sent.messagesSent == total;
    if (Interrupted() && (!fileDone || options.preset)) {
        open.Close();
        io.err << kProgram << ": stopped after message " << sent.messagesSent << " of " << total << " ("
               << sent.bytesSent << " of " << layout.messageBytes << " bytes)"
               << (options.preset ? "; the store sequence was not sent" : "") << '\n';
        return kExitInterrupted;
    }

    if (options.preset && checked) {
        // The answers to the file's lines first: a file the unit did not take whole is not stored.
        const controller::VerifyReport fileReport = checked->Finish();
        if (checked->Stopped()) {
            io.err << kProgram << ": stopped while waiting for the controller's answers; the store sequence was not sent\n";
            return kExitInterrupted;
        }
        const auto decision = controller::DecideStore(
            fileReport, options.verify ? controller::UnansweredLines::AreErrors : controller::UnansweredLines::AllOrNone);
        if (!decision.store && !options.storeAnyway) {
            open.Close();
            if (listening)
                listening->Close();
            if (options.verify)
                PrintVerifyReport(io.out, fileReport);
            PrintRefusal(io, decision, *options.preset);
            return kExitError;
        }
        if (!decision.store)
            Warn(io, controller::RefusalSummary(decision) + "; the store sequence follows (--store-anyway)");
    }
    if (options.preset) {
        try {
            loader::SendMessages(bcl::StoreSequence(*options.preset, options.controller), packet, port,
                                 checked ? hooks : loader::SendHooks{});
        } catch (const controller::Stopped&) {
            return stoppedWaiting();
        }
    }
    controller::VerifyReport report;
    if (checked && options.verify)
        report = checked->Finish();
    open.Close();
    if (listening)
        listening->Close();

    if (io.errIsTerminal) {
        std::string summary;
        if (anyFile)
            summary = "Sent " + std::to_string(sent.messagesSent) +
                      (sent.messagesSent == 1 ? " message (" : " messages (") + std::to_string(sent.bytesSent) +
                      " bytes)";
        if (options.preset)
            summary += std::string(anyFile ? ", then stored" : "Stored") + " preset " +
                       std::to_string(*options.preset) + " on a " + bcl::ControllerName(options.controller);
        io.err << summary << " to " << ShownPortName(portName) << " in " << FormatDuration(progress.Elapsed()) << '\n';
    }
    const bool cutShort = std::any_of(loaded.files.begin(), loaded.files.end(),
                                      [](const LoadedFile& f) { return f.trailingBytes > 0; });
    if (checked && options.verify) {
        const bool clean = PrintVerifyReport(io.out, report);
        if (checked->Stopped())
            return kExitInterrupted;
        if (!clean && !cutShort)
            return kExitError;
    }
    for (const LoadedFile& loadedFile : loaded.files) {
        const int64_t left = loadedFile.trailingBytes;
        if (left > 0)
            Warn(io, std::to_string(left) + (left == 1 ? " byte" : " bytes") + " after the last F7 of " +
                         loadedFile.name + " were not sent: the file may be cut short");
    }
    return cutShort ? kExitError : kExitOk;
}

}  // namespace cli

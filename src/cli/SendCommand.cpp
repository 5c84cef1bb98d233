#include "SendCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "ControllerTalk.h"
#include "Dialogue.h"
#include "Interrupt.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "MidiOutput.h"
#include "OutputPort.h"
#include "PortMatch.h"
#include "Progress.h"
#include "backends/monitor/MonitorBackend.h"

#include <exception>
#include <ostream>

namespace cli {

namespace {

std::string ControllerName(loader::Controller controller)
{
    return controller == loader::Controller::BCR2000 ? "BCR-2000" : "BCF-2000";
}

}  // namespace

SendOptions ParseSendOptions(const std::vector<std::string>& args)
{
    const CommandLine line("send", args);
    line.ExpectOperands(0, 1, "");
    SendOptions options;
    options.handshake = line.Has("--handshake");
    options.verify = options.handshake || line.Has("--verify");
    options.input = line.Value("--input");
    if (options.input && !options.verify)
        throw line.Error("--input goes with --verify or --handshake");
    options.port = line.Value("--port");
    options.monitor = line.Has("--monitor");
    if (options.monitor && options.port)
        throw line.Error("--monitor goes without --port: the monitor is the one port then");
    if (options.monitor && options.verify)
        throw line.Error("--monitor goes without --verify and --handshake: the monitor gives no answers");
    const auto preset = line.Value("--preset");
    const auto controller = line.Value("--controller");
    if (preset)
        options.preset = ParsePreset(line, *preset);
    if (controller)
        options.controller = ParseController(line, *controller);
    if (preset && !controller)
        throw line.Error("--preset needs --controller bcr or bcf");
    if (controller && !preset)
        throw line.Error("--controller goes with --preset");
    if (!line.Operands().empty())
        options.file = line.Operands()[0];
    if (!options.file && !options.preset)
        throw line.Error("nothing to send: give a FILE, or --preset and --controller");
    return options;
}

int SendCommand(const SendOptions& options, Io& io)
{
    // Before the first listing: the monitor becomes the only port, so nothing of this machine's
    // MIDI systems is even listed.
    if (options.monitor)
        mmsys::SetBackends({mmsys::CreateMonitorBackend()});
    TMidiOutput& output = *MidiOutput();
    const int port = ChoosePort(output, options.port, "output");
    const std::string portName = output.Name(port);

    TMemoryStream file;
    const std::string fileName = options.file ? ShownFileName(*options.file) : std::string();
    if (options.file) {
        LoadFileOrStandardInput(file, *options.file);
        if (file.Size() == 0)
            Warn(io, fileName + " is empty: it has no message to send");
    }
    const loader::MessageLayout layout = loader::CutMessages(file);

    InterruptCatcher catcher;
    // --verify: the answers' input is open before the first message goes out.
    std::optional<controller::MessageInbox> inbox;
    std::optional<controller::ControllerInput> listening;
    if (options.verify) {
        const int input = ChooseControllerInput(portName, options.input);
        inbox.emplace();
        listening.emplace(input, *inbox);
    }
    OpenOutputPort open(port);
    TMemoryStream packet;
    ProgressLine progress(io.err, io.errIsTerminal);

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
        hooks = checked->Hooks();
    }
    const auto stoppedWaiting = [&] {
        progress.Clear();
        io.err << kProgram << ": stopped while waiting for the controller's answer\n";
        return kExitInterrupted;
    };
    loader::SendFileResult sent;
    if (!Interrupted()) {
        try {
            sent = loader::SendFile(
                file, packet, port,
                [&](const loader::SendProgress& step) {
                    progress.Update(step);
                    return !Interrupted();
                },
                hooks);
        } catch (const controller::Stopped&) {
            return stoppedWaiting();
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

    if (options.preset) {
        std::string bclLine;
        int messageIndex = 0;
        try {
            loader::StoreSequence(packet, bclLine, messageIndex, *options.preset, options.controller, port,
                                  checked ? hooks : loader::SendHooks{});
        } catch (const controller::Stopped&) {
            return stoppedWaiting();
        }
    }
    controller::VerifyReport report;
    if (checked)
        report = checked->Finish();
    open.Close();
    if (listening)
        listening->Close();

    if (io.errIsTerminal) {
        std::string summary;
        if (options.file)
            summary = "Sent " + std::to_string(sent.messagesSent) +
                      (sent.messagesSent == 1 ? " message (" : " messages (") + std::to_string(sent.bytesSent) +
                      " bytes)";
        if (options.preset)
            summary += std::string(options.file ? ", then stored" : "Stored") + " preset " +
                       std::to_string(*options.preset) + " on a " + ControllerName(options.controller);
        io.err << summary << " to " << portName << " in " << FormatDuration(progress.Elapsed()) << '\n';
    }
    if (checked) {
        const bool clean = PrintVerifyReport(io.out, report);
        if (checked->Stopped())
            return kExitInterrupted;
        if (!clean && sent.trailingBytes == 0)
            return kExitError;
    }
    if (sent.trailingBytes > 0) {
        Warn(io, std::to_string(sent.trailingBytes) + (sent.trailingBytes == 1 ? " byte" : " bytes") +
                     " after the last F7 of " + fileName +
                     " were not sent: the file may be cut short");
        return kExitError;
    }
    return kExitOk;
}

}  // namespace cli

#include "Commands.h"
#include "Interrupt.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "MidiOutput.h"
#include "PortMatch.h"
#include "Progress.h"

#include <exception>
#include <ostream>

namespace cli {

namespace {

// Keeps an output port open for one send and closes it on every way out. On the way out of an
// error, a failing close is not reported: the error that ended the send is the one to see.
class OpenOutputPort {
public:
    explicit OpenOutputPort(int port) : FPort(port) { MidiOutput()->Open(FPort); }
    ~OpenOutputPort()
    {
        if (FOpen && MidiOutput()->GetHandle(FPort) != nullptr) {
            try {
                MidiOutput()->Close(FPort);
            } catch (const std::exception&) {
            }
        }
    }
    OpenOutputPort(const OpenOutputPort&) = delete;
    OpenOutputPort& operator=(const OpenOutputPort&) = delete;
    void Close()
    {
        FOpen = false;
        MidiOutput()->Close(FPort);
    }

private:
    int FPort;
    bool FOpen = true;
};

std::string ControllerName(loader::Controller controller)
{
    return controller == loader::Controller::BCR2000 ? "BCR-2000" : "BCF-2000";
}

}  // namespace

int SendCommand(const SendOptions& options, Io& io)
{
    TMidiOutput& output = *MidiOutput();
    const int port = ChoosePort(output, options.port, "output");
    const std::string portName = output.Name(port);

    TMemoryStream file;
    if (options.file) {
        loader::LoadSysExFile(file, *options.file);
        if (file.Size() == 0)
            Warn(io, *options.file + " is empty: it has no message to send");
    }
    const loader::MessageLayout layout = loader::CutMessages(file);

    InterruptCatcher catcher;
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
    loader::SendFileResult sent;
    if (!Interrupted()) {
        sent = loader::SendFile(
            file, packet, port,
            [&](const loader::SendProgress& step) {
                progress.Update(step);
                return !Interrupted();
            },
            hooks);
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
        loader::StoreSequence(packet, bclLine, messageIndex, *options.preset, options.controller, port);
    }
    open.Close();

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
    if (sent.trailingBytes > 0) {
        Warn(io, std::to_string(sent.trailingBytes) + (sent.trailingBytes == 1 ? " byte" : " bytes") +
                     " after the last F7 of " + *options.file +
                     " were not sent: the file may be cut short");
        return kExitError;
    }
    return kExitOk;
}

void Warn(Io& io, const std::string& text) { io.err << kProgram << ": warning: " << text << '\n' << std::flush; }

}  // namespace cli

/*
 * Asks the controllers on MIDI ports who they are and prints a line for each unit that answers.
 * With neither --port nor --input it goes through every output that pairs with an input; otherwise
 * it asks one chosen pair. Both ways go through AskPort, which sets up the input before the output
 * so that it is listening when the request goes out. IdentifyCommand keeps an InterruptCatcher
 * alive throughout, since the waits rely on the flag it sets.
 */
#include "IdentifyCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "ControllerTalk.h"
#include "Dialogue.h"
#include "Exception.h"
#include "Interrupt.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "OutputPort.h"
#include "PortMatch.h"
#include "PortPairing.h"

#include <ostream>

namespace cli {

IdentifyOptions ParseIdentifyOptions(const std::vector<std::string>& args)
{
    const CommandLine line("identify", args);
    line.ExpectOperands(0, 0, "");
    IdentifyOptions options;
    options.port = line.Value("--port");
    options.input = line.Value("--input");
    if (const auto timeout = line.Value("--timeout")) {
        options.timeout = ParseSeconds(line, "--timeout", *timeout, false);
    }
    return options;
}

namespace {

// One output and the input its units answer on.
struct AskedPort {
    int output = 0;
    int input = 0;
};

// What one port's units said; `stopped` when Ctrl-C ended the wait.
controller::IdentifyResult AskPort(const AskedPort& port, std::chrono::milliseconds timeout)
{
    // Comes before either port is set up, so a port that cannot carry the request fails without
    // being opened.
    MidiOutput()->CheckCarries(port.output, controller::IdentityRequest().size(), "the identity request");
    // Declared before the input that is built on it. Locals go in reverse order, so the inbox
    // outlives the input even when an exception leaves early.
    controller::MessageInbox inbox;
    controller::ControllerInput input(port.input, inbox);
    OpenOutputPort open(port.output);
    const controller::IdentifyResult found = controller::Identify(port.output, inbox, timeout, WaitOrInterrupt);
    open.Close();
    input.Close();
    return found;
}

void PrintUnit(std::ostream& out, const controller::Identity& unit)
{
    // Devices count from 0 inside and from 1 in the output: device 0 prints as "device 1".
    out << controller::ModelName(unit.model) << "\tdevice " << unit.device + 1 << '\t' << ShownText(unit.text) << '\n';
}

// Every output that pairs with an input, in the order listed (paired by their full names).
std::vector<AskedPort> PairedPorts()
{
    const auto outputs = MidiOutput()->SystemNames();
    const auto inputs = MidiInput()->SystemNames();
    std::vector<AskedPort> ports;
    // An output without a partner is left out, so a place in the result is not a port index: if
    // only outputs 0 and 2 pair, the second entry holds output 2.
    for (size_t i = 0; i < outputs.size(); ++i)
        if (const auto input = controller::PairedInput(outputs[i], inputs))
            ports.push_back({static_cast<int>(i), *input});
    return ports;
}

// Without --port (and --input): each output that pairs with an input is asked in turn; a line
// for each unit that answers, the port first. A port that cannot be opened is a warning.
int IdentifyEveryPairedPort(const IdentifyOptions& options, Io& io)
{
    const std::vector<AskedPort> ports = PairedPorts();
    if (ports.empty())
        throw Exception("no output port pairs with an input port; give --port PORT (and --input PORT)");
    bool any = false;
    for (const AskedPort& port : ports) {
        const std::string name = MidiOutput()->Name(port.output);
        controller::IdentifyResult found;
        try {
            found = AskPort(port, options.timeout);
        } catch (const std::exception& e) {
            Warn(io, ShownPortName(name) + ": " + e.what());
            // A port that failed counts as one without an answer: if no other port brings a unit,
            // the exception after the loop is still raised.
            continue;
        }
        for (const auto& unit : found.units) {
            io.out << ShownPortName(name) << '\t';
            PrintUnit(io.out, unit);
        }
        // Flushed for each port, so its units show while the next port is still being waited on.
        io.out << std::flush;
        any = any || !found.units.empty();
        // Looked at after the printing, so units that answered before Ctrl-C are still listed; the
        // remaining ports are not asked.
        if (found.stopped)
            return kExitInterrupted;
    }
    // The list is not empty here, so ports[0] exists. With three silent ports and a timeout of
    // 1000 ms, the text speaks of "any of the 3 output ports" and "within 1 s each".
    if (!any)
        throw Exception(ports.size() == 1
                            ? "no controller answered on " + ShownPortName(MidiOutput()->Name(ports[0].output)) +
                                  " within " + Seconds(options.timeout)
                            : "no controller answered on any of the " + std::to_string(ports.size()) +
                                  " output ports that pair with an input (within " + Seconds(options.timeout) +
                                  " each)");
    return kExitOk;
}

}  // namespace

int IdentifyCommand(const IdentifyOptions& options, Io& io)
{
    // Ctrl-C ends the wait for answers at once (see ReceiveCommand).
    InterruptCatcher catcher(true);
    // Either option alone is enough to ask a single pair instead of every paired port.
    if (!options.port && !options.input)
        return IdentifyEveryPairedPort(options, io);
    TMidiOutput& output = *MidiOutput();
    const int port = ChoosePort(output, options.port, "output");
    const std::string portName = output.Name(port);
    // Chosen after the output, because without --input it is found from the output's name.
    const int inputPort = ChooseControllerInput(port, options.input);
    const controller::IdentifyResult found = AskPort({port, inputPort}, options.timeout);
    for (const auto& unit : found.units)
        PrintUnit(io.out, unit);
    io.out << std::flush;
    // Comes before the check for no units, so Ctrl-C with nothing received gives kExitInterrupted
    // and not the error that no controller answered.
    if (found.stopped)
        return kExitInterrupted;
    if (found.units.empty())
        throw Exception("no controller answered on " + ShownPortName(portName) + " within " + Seconds(options.timeout) +
                        ListenedOn(inputPort, options.input.has_value()));
    return kExitOk;
}

}  // namespace cli

#include "IdentifyCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "ControllerTalk.h"
#include "Dialogue.h"
#include "Exception.h"
#include "Interrupt.h"
#include "MidiOutput.h"
#include "OutputPort.h"
#include "PortMatch.h"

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
        options.timeout = ParseSeconds(line, "--timeout", *timeout);
        if (options.timeout.count() == 0)
            throw line.Error("--timeout must be more than 0 seconds");
    }
    return options;
}

int IdentifyCommand(const IdentifyOptions& options, Io& io)
{
    // Ctrl-C ends the wait for answers at once (see ReceiveCommand).
    InterruptCatcher catcher(true);
    TMidiOutput& output = *MidiOutput();
    const int port = ChoosePort(output, options.port, "output");
    const std::string portName = output.Name(port);
    const int inputPort = ChooseControllerInput(portName, options.input);

    controller::MessageInbox inbox;
    controller::ControllerInput input(inputPort, inbox);
    OpenOutputPort open(port);
    const controller::IdentifyResult found = controller::Identify(port, inbox, options.timeout, WaitOrInterrupt);
    open.Close();
    input.Close();

    for (const auto& unit : found.units)
        io.out << controller::ModelName(unit.model) << "\tdevice " << unit.device + 1 << '\t' << unit.text << '\n';
    io.out << std::flush;
    if (found.stopped)
        return kExitInterrupted;
    if (found.units.empty())
        throw Exception("no controller answered on " + portName + " within " + Seconds(options.timeout));
    return kExitOk;
}

}  // namespace cli

/*
 * Lists one direction's ports as tab-separated lines, with the index that ChoosePort accepts
 * first; ParsePortsOptions picks the direction and PortsCommand prints.
 */
#include "PortsCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "PortMatch.h"

#include <ostream>

namespace cli {

PortsOptions ParsePortsOptions(const std::vector<std::string>& args)
{
    const CommandLine line("ports", args);
    line.ExpectOperands(0, 0, "");
    PortsOptions options;
    options.input = line.Has("--input");
    return options;
}

int PortsCommand(const PortsOptions& options, Io& io)
{
    // The casts give both branches one base type, so the reference binds to the chosen list
    // itself.
    const TMidiDevices& devices = options.input ? static_cast<TMidiDevices&>(*MidiInput())
                                                : static_cast<TMidiDevices&>(*MidiOutput());
    const auto names = PortNames(devices);
    const auto systemNames = devices.SystemNames();
    for (size_t i = 0; i < names.size(); ++i) {
        io.out << i << '\t' << ShownPortName(names[i]);
        // The raw names are compared, before ShownPortName changes them; equal ones leave the line
        // at two columns.
        if (systemNames[i] != names[i])
            io.out << '\t' << ShownPortName(systemNames[i]);
        io.out << '\n';
    }
    io.out.flush();
    return kExitOk;
}

}  // namespace cli

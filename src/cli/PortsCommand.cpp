#include "Commands.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "PortMatch.h"

#include <ostream>

namespace cli {

int PortsCommand(const PortsOptions& options, Io& io)
{
    const TMidiDevices& devices = options.input ? static_cast<TMidiDevices&>(*MidiInput())
                                                : static_cast<TMidiDevices&>(*MidiOutput());
    const auto names = PortNames(devices);
    for (size_t i = 0; i < names.size(); ++i)
        io.out << i << '\t' << ShownPortName(names[i]) << '\n';
    io.out.flush();
    return kExitOk;
}

}  // namespace cli

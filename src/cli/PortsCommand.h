// patchloft-cli ports: the ports of one direction, one a line.
#pragma once

#include "Cli.h"

#include <string>
#include <vector>

namespace cli {

struct PortsOptions {
    bool input = false;  // --input: list the input ports instead of the output ports
};

PortsOptions ParsePortsOptions(const std::vector<std::string>& args);
// Lists the ports of one direction, one a line: index, tab, name, and where the port's full name
// in its MIDI system is another (longer, or the ALSA client's before it), a tab and that name
// (both as ShownPortName shows them).
int PortsCommand(const PortsOptions& options, Io& io);

}  // namespace cli

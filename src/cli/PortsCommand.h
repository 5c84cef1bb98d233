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
// Lists the ports of one direction, one a line: index, tab, name (as ShownPortName shows it).
int PortsCommand(const PortsOptions& options, Io& io);

}  // namespace cli

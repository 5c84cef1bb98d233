// Choosing one port of a list from what the user typed after --port.
#pragma once

#include <optional>
#include <string>
#include <vector>

class TMidiDevices;

namespace cli {

// The port names of a list, in index order.
std::vector<std::string> PortNames(const TMidiDevices& devices);

// The index of the port that `wanted` names among `names`, by these rules in order:
// - all digits: that index, checked against the list by `devices.GetHandle` (its own error text);
// - a name equal to it; else one equal to it ignoring case;
// - else the one name that contains it ignoring case.
// No `wanted`: the only port listed. `direction` is "output" or "input", for the texts.
// Raises an Exception that lists the candidates when none or several ports fit, and
// "Midi output must be selected..." when no --port was given and not exactly one output is listed.
int ChoosePort(const TMidiDevices& devices, const std::optional<std::string>& wanted, const std::string& direction);

// "0 First, 1 Second" (or "none"): how the texts list candidate ports.
std::string ListOfPorts(const std::vector<std::string>& names, const std::vector<int>& indexes);

}  // namespace cli

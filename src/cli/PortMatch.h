// Choosing one port of a list from what the user typed after --port.
#pragma once

#include "ShownText.h"

#include <optional>
#include <string>
#include <vector>

class TMidiDevices;

namespace cli {

// The port names of a list, in index order.
std::vector<std::string> PortNames(const TMidiDevices& devices);

// The index of the port that `wanted` names among `names`, by these rules in order:
// - all digits: that index; one outside the list raises "There is no <direction> port <digits>
//   (the ports: ...)";
// - a listed name equal to it; else the one port whose name as `ports` shows it, or whose name
//   in its MIDI system (its full name), is equal to it; else the one equal to it ignoring case;
// - else the one listed name that contains it ignoring case.
// No `wanted`: the only port listed. `direction` is "output" or "input", for the texts.
// Raises an Exception that lists the candidates when none or several ports fit, and
// "Midi output must be selected..." when no --port was given and not exactly one output is listed.
int ChoosePort(const TMidiDevices& devices, const std::optional<std::string>& wanted, const std::string& direction);

// "0 First, 1 Second" (or "none"): how the texts list candidate ports (names as shown).
std::string ListOfPorts(const std::vector<std::string>& names, const std::vector<int>& indexes);

}  // namespace cli

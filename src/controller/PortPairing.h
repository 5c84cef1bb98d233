// Which input port carries a controller's answers, for the output port it is sent on.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace controller {

// The client part of a port name: what comes before its first ':' ("BCR2000" of
// "BCR2000:BCR2000 Port 1", "system" of "system:midi_capture_1"); the whole name when it has none.
std::string ClientOf(const std::string& portName);

// The input port (its index in `inputs`) that pairs with output port `output`, by these rules
// (the one rule of the window and of patchloft-cli alike):
// the input of exactly the same name; else, when the output's name has a client part, the one
// input of that client. Nothing when neither gives exactly one port.
std::optional<int> PairedInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace controller

// Which input port carries a controller's answers, for the output port it is sent on, and the
// other way round: which output reaches the device an input hears.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace controller {

// The client part of a port name: what comes before its first ':' ("BCR2000" of
// "BCR2000:BCR2000 Port 1", "system" of "system:midi_capture_1"); the whole name when it has none.
std::string ClientOf(const std::string& portName);

// The input port (its index in `inputs`) that pairs with output port `output`: the one rule of
// the window and of patchloft-cli alike. The names are the ports' full names in their MIDI system
// (TMidiDevices::SystemNames), never the listed ones cut to 31 bytes, which two ports may share.
// The rules, each of which must give exactly one input:
// - the input of exactly the same name (a unit's own ALSA port, "BCR2000:BCR2000 MIDI 1");
// - else, when the output's name has "(playback", the input whose name is the output's with
//   "(playback" replaced by "(capture": a bridge's two halves of one unit, a2jmidid's
//   "a2j:BCR2000 [24] (playback): BCR2000 MIDI 1" and "a2j:BCR2000 [24] (capture): ...",
//   PipeWire's "Midi-Bridge:<card>:(playback_0) BCR2000 MIDI 1" and "...:(capture_0) ...";
// - else the one input of the output's client, unless the output is a bridge's (its client
//   carries many units) or jackd's own "system" port (its midi_playback_N and midi_capture_N
//   are numbered apart, not by unit).
// Nothing when a rule finds two or more inputs (two identical units), or none finds one: the
// user then names the input.
std::optional<int> PairedInput(const std::string& output, const std::vector<std::string>& inputs);

// The output port (its index in `outputs`) that pairs with input port `input` (its index in
// `inputs`): the one output whose PairedInput is `input`. Nothing when none or several are.
std::optional<int> PairedOutput(int input, const std::vector<std::string>& outputs,
                                const std::vector<std::string>& inputs);

}  // namespace controller

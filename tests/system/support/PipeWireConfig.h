// The whole configuration of a headless PipeWire of a test's own (pipewire -c FILE).
#pragma once

#include <string>

namespace patchloft::test {

// The native protocol for clients, what JACK clients need (a client is served once the access
// module has let it in), and a dummy driver that runs the cycles at 48 kHz and `quantum` frames.
// No D-Bus, no portal, no real-time module, no session manager. With `alsaSeqBridge` also
// PipeWire's bridge of the ALSA sequencer (node "Midi-Bridge"), as a desktop session makes it:
// each sequencer port one way is a port of that node.
std::string PipeWireConfig(unsigned quantum, bool alsaSeqBridge = false);

}  // namespace patchloft::test

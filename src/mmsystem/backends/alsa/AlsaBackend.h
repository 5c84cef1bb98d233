// The ALSA sequencer: one client "Patchloft"; its ports are the other clients' ports.
#pragma once

#include "Backend.h"

#include <memory>

namespace mmsys {

// The device of the ALSA sequencer: where it is missing, there is none.
inline constexpr const char* kSequencerDevice = "/dev/snd/seq";

// The backend, or null when there is no sequencer (no kSequencerDevice). Prints nothing but
// where the device is there and libasound cannot be loaded (AlsaLibrary.h): one line on
// standard error that says why, as the JACK backend does of a server that does not answer.
//
// Output ports: every port that takes subscribed writes, of every client but ours and the
// system's (client 0). Input ports: every port that can be read by subscription, likewise.
// A port's name is the sequencer's ("Midi Through Port-0"), qualified "client:port"
// ("Midi Through:Midi Through Port-0"), its address "client:port" in numbers ("14:0").
// Opening a port creates a port of ours and subscribes it to the chosen one.
std::shared_ptr<Backend> CreateAlsaBackend();

}  // namespace mmsys

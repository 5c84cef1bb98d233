// The ALSA sequencer: one client "Patchloft"; its ports are the other clients' ports.
#pragma once

#include "Backend.h"

#include <memory>

namespace mmsys {

// The backend, or null when there is no sequencer (no /dev/snd/seq); prints nothing.
//
// Output ports: every port that takes subscribed writes, of every client but ours and the
// system's (client 0). Input ports: every port that can be read by subscription, likewise.
// A port's name is the sequencer's ("Midi Through Port-0"), qualified "client:port"
// ("Midi Through:Midi Through Port-0"), its address "client:port" in numbers ("14:0").
// Opening a port creates a port of ours and subscribes it to the chosen one.
std::shared_ptr<Backend> CreateAlsaBackend();

}  // namespace mmsys

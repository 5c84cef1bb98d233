// A running JACK server: one client "Patchloft"; its ports are the other clients' MIDI ports.
#pragma once

#include "Backend.h"

#include <memory>

namespace mmsys {

// The backend, or null when no JACK server is running (one is never started); prints nothing.
std::shared_ptr<Backend> CreateJackBackend();

}  // namespace mmsys

// The ALSA sequencer: one client "Patchloft"; its ports are the other clients' ports.
#pragma once

#include "Backend.h"

#include <memory>

namespace mmsys {

// The backend, or null when there is no sequencer (no /dev/snd/seq); prints nothing.
std::shared_ptr<Backend> CreateAlsaBackend();

}  // namespace mmsys

// The names a MIDI system itself gives a listed port, beside the short one of at most 31
// characters that midiOutGetDevCapsA / midiInGetDevCapsA give (see MakePortNames).
#pragma once

#include "MmSystem.h"

#include <string>
#include <vector>

namespace mmsys {

// The port's own name and its longer qualified name (each once, none empty), as the system
// gives them, of port `id` of the last listing of that direction; none for an id outside it.
// For a JACK port both are its full name "client:port", which may be 300 characters long.
std::vector<std::string> PortSystemNames(bool output, UINT_PTR id);

}  // namespace mmsys

// What the parts of the MIDI service share: the port listing, the fault hook and the way a
// backend's status becomes a result code. Private to the service.
#pragma once

#include "Backend.h"
#include "MmSystem.h"

#include <memory>
#include <optional>
#include <string>

namespace mmsys {

// A backend's status as a result code: its text's code when it has a text, else its code.
MMRESULT ToResult(const Status& s);

// The code the test hook gives for the call, if a hook is set and it gives one.
std::optional<MMRESULT> Fault(const char* call);

// One port of the last listing: the backend that has it and the name the service gives it.
struct ListedPort {
    std::shared_ptr<Backend> backend;
    PortInfo info;
    std::string name;
};

// Port `id` of the last listing of that direction (listed now when never listed); false when
// the listing has no such port.
bool FindListed(bool output, UINT_PTR id, ListedPort& out);

}  // namespace mmsys

// The built-in output where no MIDI system answers: prints every message it is sent.
#pragma once

#include "Backend.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace mmsys {

// One output port, "Patchloft Monitor", that writes each message to `out` (standard output
// by default): milliseconds since open, length, the bytes in hex, and what `annotate` says of
// it (MessageAnnotator, MmSystem.h), escaped as framework::ShownText escapes (a tab as "\t").
// Without an annotator, the one set with SetMonitorAnnotator is used.
std::shared_ptr<Backend> CreateMonitorBackend(std::FILE* out = stdout, MessageAnnotator annotate = {});

}  // namespace mmsys

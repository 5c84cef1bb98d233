// The built-in output where no MIDI system answers: prints every message it is sent.
#pragma once

#include "Backend.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace mmsys {

// A few words about a message, printed after its bytes; empty for none. The monitor knows no
// message format of its own: the programs hand in what reads their messages.
using MessageAnnotator = std::function<std::string(const uint8_t* bytes, size_t count)>;

// One output port, "Patchloft Monitor", that writes each message to `out` (standard output
// by default): milliseconds since open, length, the bytes in hex, and what `annotate` says of
// it. Without an annotator, the one set with SetMonitorAnnotator is used.
std::shared_ptr<Backend> CreateMonitorBackend(std::FILE* out = stdout, MessageAnnotator annotate = {});

// The annotator of monitors made from now on without one of their own (the one the service
// makes where no MIDI system answers). A program sets it before it lists the ports.
void SetMonitorAnnotator(MessageAnnotator annotate);

}  // namespace mmsys

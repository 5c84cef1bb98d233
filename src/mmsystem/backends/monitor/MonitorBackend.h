// The built-in output where no MIDI system answers: prints every message it is sent.
#pragma once

#include "Backend.h"

#include <cstdio>
#include <memory>

namespace mmsys {

// One output port, "Patchloft Monitor", that writes each message to `out` (standard output
// by default): milliseconds since open, length, the bytes in hex, and a BCL message's text line.
std::shared_ptr<Backend> CreateMonitorBackend(std::FILE* out = stdout);

// The text line of a BCL message (F0 00 20 32 dd mm 20 hi lo text... F7), or false.
bool BclLineOf(const uint8_t* bytes, size_t count, int& index, std::string& line);

}  // namespace mmsys

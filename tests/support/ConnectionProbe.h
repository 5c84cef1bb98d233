// A wait for a connection to carry what is sent over it, by probes sent until one arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace support {

// Waits until a connection made a moment ago carries: sends probe number n (0, 1, ... 127,
// 0, ...) with `send` until `came` sees that probe arrive within 250 ms; false after 20 s. A
// server may list a connection before it carries (PipeWire does while it sets the link up),
// and what is sent meanwhile is lost. Ports deliver in order: once the last probe sent has
// come, no earlier one can still come.
bool WaitCarries(const std::function<void(uint8_t n)>& send,
                 const std::function<bool(uint8_t n, std::chrono::milliseconds within)>& came);

}  // namespace support

// The port locks held on this machine, as the kernel lists them (/proc/net/unix): for tests
// that wait until another process holds a port, and check that a lock was given back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace support {

// The names of the port locks held now (abstract sockets "patchloft-port ...", listening).
std::vector<std::string> HeldPortLocks();
// Whether a lock whose key ends with " <port>" is held ("out JACK 0 server client:port").
bool PortLockHeld(const std::string& port);
// Who holds that lock, as a second opener is told ("patchloft-cli (pid N)"), once someone
// does; empty after `timeout`.
std::string WaitForPortLockHolder(const std::string& port, std::chrono::milliseconds timeout);

}  // namespace support

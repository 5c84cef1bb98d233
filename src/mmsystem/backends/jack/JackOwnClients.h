// Which clients on a JACK server are Patchloft's own, this process's or another's (the window
// and patchloft-cli alike): their ports are connections of ours, never ports to offer.
//
// Each process names its client "Patchloft-<pid>", with its own process ID; a client of that
// name whose process runs is ours. A bare "Patchloft" would not do: anyone can call a client
// so, and the server renames a second one "Patchloft-01". (Port aliases and metadata do not
// carry: PipeWire shows others no alias a client sets, and jackd2 keeps one metadata store for
// all servers of a user, which each server removes when it ends.)
#pragma once

#include <jack/jack.h>

#include <string>
#include <string_view>

namespace mmsys {

// "Patchloft-<pid>" for this process.
std::string OwnClientName();
// Whether `clientName` is "Patchloft-<pid>" (exactly) and that process runs.
bool IsOwnClientName(std::string_view clientName);
// Whether `port` (anyone's) belongs to such a client.
bool IsOwnPort(jack_port_t* port);

}  // namespace mmsys

// A running JACK server: one client "Patchloft"; its ports are the other clients' MIDI ports.
//
// Output ports are the other clients' MIDI input ports, input ports their MIDI output ports,
// named as JACK names them ("client:port"). Opening one registers a port of ours and connects
// it. Sending puts the bytes into a preallocated ring that the process callback writes out,
// each event one period after it was sent (a constant latency that keeps the spacing); a SysEx
// longer than one event of the port's buffer takes goes in pieces, each due no earlier than a
// MIDI cable would have carried the bytes before it. A long message returns once its last
// piece has been written. Received events are copied by the process callback into a ring and
// handed to the sink by a thread of ours. A port that has gone, a connection someone removed,
// and a server that has shut down are failures with a text. After a shutdown the backend lists
// no ports; the next open tries a server again (a restarted one) and finds the port there by
// its name, else fails with a text that the port list is from before the restart.
#pragma once

#include "Backend.h"

#include <memory>

namespace mmsys {

// The backend, or null when no JACK server is running (one is never started) or the one there
// does not answer within a few seconds. Prints nothing, except on standard error that a server
// does not answer, and once that the JACK open lock was held too long (see JackOpenLock.h).
std::shared_ptr<Backend> CreateJackBackend();

}  // namespace mmsys

// An input connection of the JACK backend: a port of ours connected from another client's MIDI
// output; the process callback copies its events into a ring, and a reader thread of ours parses
// them and calls the sink (see JackBackend.h).
#pragma once

#include "Backend.h"
#include "JackClient.h"
#include "JackConnection.h"

#include <memory>
#include <string>

namespace mmsys {

// Registers a port of ours on `client`, connects `source` ("client:port") to it and waits until
// the connection is there. `restarted` as for OpenJackOutput. Once the server the port is on
// has gone, the sink is told so once, and the next Start opens the port anew on a client from
// `reopen`, connected from the source of the same name; when that fails, Start fails as it did.
Status OpenJackInput(std::shared_ptr<JackClient> client, const std::string& source, InputSink& sink, bool restarted,
                     JackClientForOpen reopen, std::unique_ptr<InputConnection>& out);

}  // namespace mmsys

// An output connection of the JACK backend: a port of ours connected to another client's MIDI
// input, fed through the ring the process callback writes out from (see JackBackend.h).
#pragma once

#include "Backend.h"
#include "JackClient.h"
#include "JackConnection.h"

#include <memory>
#include <string>

namespace mmsys {

// Registers a port of ours on `client`, connects it to `target` ("client:port") and waits until
// the connection carries. `restarted`: the client is newer than the listing the target came
// from, made before the server went (a missing target then says that the list is old). Once
// the server the port is on has gone (shut down, or given up for not answering), the next
// message opens the port anew on a client from `reopen`, connected to the target of the same
// name, and goes there; when that fails, the message fails (as it did while the server is
// gone, else with the open's text, and the next message tries again).
Status OpenJackOutput(std::shared_ptr<JackClient> client, const std::string& target, bool restarted,
                      JackClientForOpen reopen, std::unique_ptr<OutputConnection>& out);

}  // namespace mmsys

// An output connection of the JACK backend: a port of ours connected to another client's MIDI
// input, fed through the ring the process callback writes out from (see JackBackend.h).
#pragma once

#include "Backend.h"
#include "JackClient.h"

#include <memory>
#include <string>

namespace mmsys {

// Registers a port of ours on `client`, connects it to `target` ("client:port") and waits until
// the connection carries. `restarted`: the client was opened after the server the ports were
// listed on had gone (a missing target then says that the list is old).
Status OpenJackOutput(std::shared_ptr<JackClient> client, const std::string& target, bool restarted,
                      std::unique_ptr<OutputConnection>& out);

}  // namespace mmsys

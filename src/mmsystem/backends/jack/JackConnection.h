// What the JACK output and input connections share: the texts of their common failures, the
// rings of their ports and the way they open anew after the server went (see JackBackend.h).
#pragma once

#include "Backend.h"
#include "JackClient.h"

#include <jack/ringbuffer.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace mmsys {

// Gives the client for an open on the server there now, and whether it is newer than the
// listing the port came from; fails with a text when none answers (see JackClients::ForOpen).
using JackClientForOpen = std::function<Status(std::shared_ptr<JackClient>& client, bool& restarted)>;

inline constexpr char kJackServerDown[] = "JACK: the server has shut down";
// A request to the server did not return in time (a server stopped or hung): the client is given up.
inline constexpr char kJackNoAnswer[] = "JACK: the server does not answer (it may be stopped or hung)";

// A port that is not there at open: after the server was restarted, the listing it came from
// is old (that text names no port, to keep its advice whole within an error text's 127
// characters); else the port has gone.
std::string JackMissingPort(const std::string& port, bool restarted);

// A port's open anew after the server it was on went (see ReopenIfGone in JackOutput.cpp and
// JackInput.cpp): on the server there now (a restarted one, or the one that stopped answering,
// running again). Not needed while `current` is up and the port open (`portOpen`): no client
// then. Else the client to open the port on and whether it is newer than the port's listing, or
// the failure: the text of `current` going down when it has, the text `reopen` gave when not
// (no `reopen`: the text of `current` going down).
struct JackRenewal {
    Status status;
    std::shared_ptr<JackClient> client;  // null: no open anew, or it failed (`status`)
    bool restarted = false;
};
JackRenewal RenewJackClient(const JackClient& current, bool portOpen, const JackClientForOpen& reopen);

// A ring of `size` bytes locked into memory (the process callback touches it); null when no
// memory is left.
jack_ringbuffer_t* NewJackRing(size_t size);

}  // namespace mmsys

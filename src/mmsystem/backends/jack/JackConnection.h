// What the JACK output and input connections share: the texts of their common failures and
// the rings of their ports (see JackBackend.h).
#pragma once

#include <jack/ringbuffer.h>

#include <cstddef>
#include <string>

namespace mmsys {

inline constexpr char kJackServerDown[] = "JACK: the server has shut down";
// A request to the server did not return in time (a server stopped or hung): the client is given up.
inline constexpr char kJackNoAnswer[] = "JACK: the server does not answer (it may be stopped or hung)";

// A port that is not there at open: after the server was restarted, the listing it came from
// is old (that text names no port, to keep its advice whole within an error text's 127
// characters); else the port has gone.
std::string JackMissingPort(const std::string& port, bool restarted);

// A ring of `size` bytes locked into memory (the process callback touches it); null when no
// memory is left.
jack_ringbuffer_t* NewJackRing(size_t size);

}  // namespace mmsys

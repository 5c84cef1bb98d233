// The JACK server of a benchmark's own, started before anything is measured.
#pragma once

#include "JackServer.h"

#include <optional>

namespace bench {

// Starts `server` (see JackServer::Start). Where it does not run, prints why and gives the
// benchmark's exit status: 0 when the server's program is not installed (nothing measured),
// 1 when it did not start. Nothing once it runs.
std::optional<int> StartBenchServer(patchloft::test::JackServer& server);

}  // namespace bench

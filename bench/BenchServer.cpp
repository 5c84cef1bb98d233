/*
 * Looks for the server's program before starting it, so that its absence does not count as a
 * failed start.
 */
#include "BenchServer.h"

#include <cstdio>

namespace bench {

std::optional<int> StartBenchServer(patchloft::test::JackServer& server)
{
    if (!patchloft::test::ServerInstalled()) {
        std::printf("%s is not installed: nothing measured\n", patchloft::test::ServerProgram());
        // An optional holding 0 still tests true, so the callers exit here.
        return 0;
    }
    if (const auto started = server.Start(); !started) {
        std::printf("the JACK server did not start: %s\n", started.message());
        return 1;
    }
    return std::nullopt;
}

}  // namespace bench

#include "MmSystem.h"

#include "Backend.h"

namespace mmsys {

PortWatch::PortWatch(std::function<void()> changed)
{
    for (const auto& backend : Backends())
        if (auto token = backend->WatchPorts(changed))
            FTokens.push_back(std::move(token));
}

PortWatch::~PortWatch()
{
    // The last watched first: each token's going waits for a call under way.
    while (!FTokens.empty())
        FTokens.pop_back();
}

}  // namespace mmsys

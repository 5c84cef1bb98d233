// The calls a backend makes when its ports change (Backend::WatchPorts): each watcher is kept
// until its token goes, and the token's going waits for a call under way.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace mmsys {

class WatcherList {
public:
    WatcherList() : FState(std::make_shared<State>()) {}

    // Adds `changed`; destroying the token removes it (after a call under way has returned).
    std::shared_ptr<void> Add(std::function<void()> changed)
    {
        std::lock_guard lock(FState->mutex);
        const int id = FState->next++;
        FState->watchers.emplace(id, std::move(changed));
        auto state = FState;
        return std::shared_ptr<void>(new int(id), [state](void* token) {
            auto* key = static_cast<int*>(token);
            {
                std::lock_guard hold(state->mutex);
                state->watchers.erase(*key);
            }
            delete key;
        });
    }

    // Calls every watcher, one after the other (never from a real-time thread).
    void Notify()
    {
        std::lock_guard lock(FState->mutex);
        for (const auto& [id, changed] : FState->watchers)
            changed();
    }

private:
    struct State {
        std::mutex mutex;
        std::map<int, std::function<void()>> watchers;
        int next = 0;
    };
    std::shared_ptr<State> FState;  // shared with the tokens, which may outlive the list
};

}  // namespace mmsys

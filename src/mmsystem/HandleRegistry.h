// The open ports of one direction, by handle. A handle is a number that is never given out
// twice (never an address), and a caller gets the port it names as a shared pointer: a port
// closed on another thread meanwhile stays alive until that caller is done with it, so looking
// a handle up and using its port cannot come apart. Private to the MIDI service.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace mmsys {

template <typename Port>
class HandleRegistry {
public:
    // A handle for a port about to be added. Shared by both directions, so an output handle
    // never names an input port; the low bits stay clear, so small numbers such as 1 are never
    // handles.
    static uintptr_t NewHandle()
    {
        static std::atomic<uintptr_t> next {1};
        return next.fetch_add(1) << 4;
    }

    // Registers the port under a handle from NewHandle.
    void Add(uintptr_t handle, std::shared_ptr<Port> port)
    {
        std::lock_guard lock(FMutex);
        FPorts.emplace(handle, std::move(port));
    }

    // The port the handle names, or null for a null, unknown or removed handle.
    std::shared_ptr<Port> Find(const void* handle) const
    {
        std::lock_guard lock(FMutex);
        const auto it = FPorts.find(reinterpret_cast<uintptr_t>(handle));
        return it == FPorts.end() ? nullptr : it->second;
    }

    // Forgets the handle; the port lives on while a caller still holds it.
    void Remove(const void* handle)
    {
        std::shared_ptr<Port> last;  // freed outside the lock
        std::lock_guard lock(FMutex);
        const auto it = FPorts.find(reinterpret_cast<uintptr_t>(handle));
        if (it != FPorts.end()) {
            last = std::move(it->second);
            FPorts.erase(it);
        }
    }

private:
    mutable std::mutex FMutex;
    std::map<uintptr_t, std::shared_ptr<Port>> FPorts;
};

}  // namespace mmsys

// Hearing that the MIDI systems' ports have changed: a port plugged in or out, a program's
// port registered or gone. Plain C++; the call comes on a thread of a backend's.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace mmsys {

class PortWatch {
public:
    // Calls `changed` whenever a port of a MIDI system in use may have come or gone (the ALSA
    // sequencer's announcements, JACK's port registrations), from that system's own thread,
    // never a real-time one; the next listing shows the change. Systems that tell nothing are
    // not watched.
    explicit PortWatch(std::function<void()> changed);
    // When it returns, no call of `changed` is under way and none follows.
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // How many of the systems in use are watched.
    size_t Watched() const { return FTokens.size(); }

private:
    std::vector<std::shared_ptr<void>> FTokens;
};

}  // namespace mmsys

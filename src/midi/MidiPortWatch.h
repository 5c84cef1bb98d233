// Hearing that MIDI ports came or went, so a port list can be made again (Relist): the ALSA
// sequencer's announcements, JACK's port registrations (PipeWire's too, through its JACK).
#pragma once

#include <functional>
#include <memory>

namespace mmsys {
class PortWatch;
}

class TMidiPortWatch {
public:
    // From now until it is destroyed, `changed` runs whenever a port of a MIDI system in use may
    // have come, gone or been renamed; it runs on a thread of the MIDI service's, one call at a
    // time, and should only hand the news on (to the thread that owns the lists).
    explicit TMidiPortWatch(std::function<void()> changed);
    // When it returns, no call of `changed` is under way and none follows.
    ~TMidiPortWatch();
    TMidiPortWatch(const TMidiPortWatch&) = delete;
    TMidiPortWatch& operator=(const TMidiPortWatch&) = delete;

    // False when none of the MIDI systems in use tells of its ports' changes.
    bool Watching() const;

private:
    std::unique_ptr<mmsys::PortWatch> FWatch;
};

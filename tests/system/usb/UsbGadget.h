// A USB MIDI device made in the booted kernel: a gadget with one MIDI function (one jack in,
// one jack out), made through configfs and bound to the dummy USB device controller, whose
// host side the kernel's USB audio class driver takes as it takes a real unit. The sequencer
// then lists one client named after the product with one port "<product> MIDI 1" that is read
// and written; the device's own end of the cable is the raw MIDI device of the gadget's card.
// Needs root, configfs at /sys/kernel/config and the modules of run.sh --usb.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace patchloft::test {

class UsbGadget {
public:
    // Why no gadget can be made here ("" when one can): no configfs, no dummy controller.
    static std::string Unavailable();

    // Makes the gadget (not plugged in yet); throws std::runtime_error with the reason.
    explicit UsbGadget(const std::string& product);
    ~UsbGadget();  // unplugs it and removes it
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    // Binds it to the controller and waits until its sequencer client and the gadget's card
    // are there; throws when they do not come within `timeout`.
    void Plug(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Unbinds it, as a cable pulled out; waits until its sequencer client has gone.
    void Unplug(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool Plugged() const { return FPlugged; }

    const std::string& Product() const { return FProduct; }
    // The port the host's sequencer lists for it.
    std::string PortName() const { return FProduct + " MIDI 1"; }
    // The device's end of the cable: "hw:N,0" of the gadget's own card (valid while plugged).
    std::string DeviceSide() const;

private:
    std::filesystem::path FRoot;
    std::string FProduct;
    bool FPlugged = false;
};

// True when the sequencer has a client named `name`.
bool SequencerHasClient(const std::string& name);
// What the kernel tells of its sound cards and their raw MIDI devices (bytes each way on both
// ends of the cable), for a failure's message.
std::string SoundCardState();
// How many subscriptions read from port 0 of the client named `name` (0 when there is none).
int ReadersOf(const std::string& name);

}  // namespace patchloft::test

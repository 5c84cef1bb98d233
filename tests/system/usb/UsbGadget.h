// A USB MIDI device made in the booted kernel: a gadget with one MIDI function (one jack in,
// one jack out), made through configfs and bound to the dummy USB device controller, whose
// host side the kernel's USB audio class driver takes as it takes a real unit. The sequencer
// then lists one client named after the product with one port "<product> MIDI 1" that is read
// and written; the device's own end of the cable is the raw MIDI device of the gadget's card.
// The test kernel has two device controllers, dummy_udc.0 and dummy_udc.1 (each on a USB bus of
// its own), so two gadgets of other products and card ids can be plugged in at once.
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

    // Makes the gadget (not plugged in yet) for device controller `controller`, its own card
    // (the device's end) named `cardId`; throws std::runtime_error with the reason.
    explicit UsbGadget(const std::string& product, const std::string& controller = "dummy_udc.0",
                       const std::string& cardId = "PatchloftUnit");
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
    int Card() const;

    std::filesystem::path FRoot;
    std::string FProduct;
    std::string FController;
    std::string FCardId;
    bool FPlugged = false;
};

// Why the USB tests cannot run here ("" when they can): no sequencer, not the test kernel booted
// for USB (run.sh --usb), no USB MIDI modules in it, no gadget can be made.
std::string UsbTestsUnavailable();

// True when the sequencer has a client named `name`.
bool SequencerHasClient(const std::string& name);
// What the kernel tells of its sound cards and their raw MIDI devices (bytes each way on both
// ends of the cable), for a failure's message.
std::string SoundCardState();
// How many subscriptions read from port 0 of the client named `name` (0 when there is none).
int ReadersOf(const std::string& name);

}  // namespace patchloft::test

// The USB tests need the test kernel booted with the USB MIDI modules (run.sh --usb); where
// there are none, they count as skipped (exit code 77) with the reason.
#include "UsbUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace patchloft::test {

UsbGadget& Gadget()
{
    static const auto gadget = std::make_unique<UsbGadget>(kUsbProduct);
    return *gadget;
}

void EnsurePlugged()
{
    if (Gadget().Plugged())
        return;
    try {
        Gadget().Plug();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

}  // namespace patchloft::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
        std::printf("SKIPPED: no ALSA sequencer here (/dev/snd/seq); these tests run inside the test kernel\n");
        return 77;
    }
    // The test kernel's init says whether it loaded the USB MIDI modules (gadgets are made only
    // there, never on the machine that runs the tests), or why it could not.
    std::string why;
    if (std::ifstream missing("/run/patchloft-usb-unavailable"); missing)
        std::getline(missing, why);
    else if (access("/run/patchloft-usb-ready", F_OK) != 0)
        why = "not inside the test kernel booted for USB (scripts/kernel/run.sh --usb)";
    if (why.empty())
        why = patchloft::test::UsbGadget::Unavailable();
    if (!why.empty()) {
        std::printf("SKIPPED: no USB MIDI gadget can be made here: %s\n", why.c_str());
        return 77;
    }
    try {
        patchloft::test::Gadget().Plug();
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        return 1;
    }
    return RUN_ALL_TESTS();
}

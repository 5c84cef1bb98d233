// The USB tests need the test kernel booted with the USB MIDI modules (run.sh --usb); where
// there are none, they count as skipped (exit code 77) with the reason.
#include "UsbUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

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
    if (const std::string why = patchloft::test::UsbTestsUnavailable(); !why.empty()) {
        std::printf("SKIPPED: %s\n", why.c_str());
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

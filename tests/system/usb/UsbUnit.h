// The one USB gadget of the USB tests, named as a BCR-2000 names itself, plugged in again
// before each test that needs it (a test may pull it out).
#pragma once

#include "UsbGadget.h"

#include <string>

namespace patchloft::test {

inline const std::string kUsbProduct = "BCR2000";

// The gadget, made on first use.
UsbGadget& Gadget();

// Plugs the gadget in unless it is; gtest fails the test when it does not come.
void EnsurePlugged();

}  // namespace patchloft::test

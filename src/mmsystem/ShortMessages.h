// The length of a short MIDI message, for every part of the service that splits or checks them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mmsys {

// Bytes of the short message a status byte begins, the status included: 3, 2 or 1 (the
// undefined F4, F5, F9, FD and the real-time bytes count 1); 0 for a data byte and for F0 and
// F7, which begin no short message.
constexpr size_t ShortMessageLength(uint8_t status)
{
    if (status < 0x80 || status == 0xF0 || status == 0xF7)
        return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2)
        return 3;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3)
        return 2;
    return 1;
}

}  // namespace mmsys

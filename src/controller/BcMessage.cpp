/*
 * Builds and reads the small messages exchanged beside the BCL lines. The building functions put
 * their data bytes into a frame, and the parsing ones take an already decoded message and return
 * nothing when its command is another.
 */
#include "BcMessage.h"

#include "Exception.h"
#include "StoreSequence.h"

namespace controller {

Bytes IdentityRequest(uint8_t device, uint8_t model) { return bcl::Frame(device, model, Command::IdentityRequest); }

Bytes DataRequest(std::optional<int> preset, uint8_t device, uint8_t model)
{
    if (preset && (*preset < bcl::kFirstPreset || *preset > bcl::kLastPreset))
        throw Exception(Format("Preset must be %d to %d (%d)", bcl::kFirstPreset, bcl::kLastPreset, *preset));
    // Presets count from 0 on the wire: 1 is sent as 0 and 32 as 31, which keeps them apart from
    // kCurrentSetup.
    const uint8_t what = preset ? static_cast<uint8_t>(*preset - 1) : kCurrentSetup;
    return bcl::Frame(device, model, Command::DataRequest, {what});
}

std::optional<LineAnswer> ParseLineAnswer(const BcMessage& message)
{
    if (message.command != static_cast<uint8_t>(Command::LineAnswer) || message.data.size() != 3)
        return std::nullopt;
    // The index comes as two 7-bit halves, high one first: 2 and 44 give 2 * 128 + 44 = 300.
    return LineAnswer{message.device, message.model, message.data[0] << 7 | message.data[1], message.data[2]};
}

Bytes FrameLineAnswer(uint8_t device, uint8_t model, int index, int code)
{
    // Higher bits are cut off without an error, so index 16384 would go out as 0.
    const Bytes data{static_cast<uint8_t>((index >> 7) & 0x7F), static_cast<uint8_t>(index & 0x7F),
                     static_cast<uint8_t>(code & 0x7F)};
    return bcl::Frame(device, model, Command::LineAnswer, data);
}

std::optional<Identity> ParseIdentity(const BcMessage& message)
{
    if (message.command != static_cast<uint8_t>(Command::Identity))
        return std::nullopt;
    Identity identity{message.device, message.model, {}};
    for (const uint8_t c : message.data)
        if (c >= 0x20 && c <= 0x7E)
            identity.text.push_back(static_cast<char>(c));
    return identity;
}

}  // namespace controller

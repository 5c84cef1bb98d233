/*
 * Builds and takes apart the controllers' SysEx messages and names their models. Frame and
 * ParseBcMessage mirror each other: both hold the data to 7 bits, but Frame throws on a bad byte
 * while the parser returns nothing.
 */
#include "BcFrame.h"

#include "Exception.h"

#include <cstdio>

namespace bcl {

namespace {
constexpr uint8_t kManufacturer[3] = {0x00, 0x20, 0x32};
}  // namespace

uint8_t ModelOf(Controller controller)
{
    return controller == Controller::BCR2000 ? kModelBcr2000 : kModelBcf2000;
}

std::string ModelName(uint8_t model)
{
    if (model == kModelBcr2000)
        return "BCR-2000";
    if (model == kModelBcf2000)
        return "BCF-2000";
    char text[16];
    std::snprintf(text, sizeof text, "model %02X", model);
    return text;
}

std::string ControllerName(Controller controller) { return ModelName(ModelOf(controller)); }

Bytes Frame(uint8_t device, uint8_t model, Command command, const Bytes& data)
{
    Bytes bytes{0xF0, kManufacturer[0], kManufacturer[1], kManufacturer[2], device, model,
                static_cast<uint8_t>(command)};
    // Seven bytes before the data and the closing F7 make 8.
    bytes.reserve(data.size() + 8);
    for (const uint8_t b : data) {
        if (b > 0x7F)
            throw Exception("SysEx data byte out of range");
        bytes.push_back(b);
    }
    bytes.push_back(0xF7);
    return bytes;
}

std::optional<BcMessage> ParseBcMessage(const uint8_t* bytes, size_t size)
{
    // Eight bytes is a message without data. The size is tested first, so the reads of the first
    // and last byte stay in bounds.
    if (size < 8 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7)
        return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        if (bytes[1 + i] != kManufacturer[i])
            return std::nullopt;
    // Also turns away two messages run together, since the inner F7 is above 7F.
    for (size_t i = 4; i < size - 1; ++i)
        if (bytes[i] > 0x7F)
            return std::nullopt;
    BcMessage message;
    message.device = bytes[4];
    message.model = bytes[5];
    message.command = bytes[6];
    message.data.assign(bytes + 7, bytes + size - 1);
    return message;
}

}  // namespace bcl

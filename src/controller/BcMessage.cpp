#include "BcMessage.h"

#include "Exception.h"

#include <cstdio>

namespace controller {

namespace {

constexpr uint8_t kManufacturer[3] = {0x00, 0x20, 0x32};

bool Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

int IndexOf(const Bytes& data) { return data[0] << 7 | data[1]; }

Bytes IndexBytes(int index)
{
    return {static_cast<uint8_t>((index >> 7) & 0x7F), static_cast<uint8_t>(index & 0x7F)};
}

}  // namespace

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

Bytes Frame(uint8_t device, uint8_t model, Command command, const Bytes& data)
{
    Bytes bytes{0xF0, kManufacturer[0], kManufacturer[1], kManufacturer[2], device, model,
                static_cast<uint8_t>(command)};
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
    if (size < 8 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7)
        return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        if (bytes[1 + i] != kManufacturer[i])
            return std::nullopt;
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

Bytes IdentityRequest(uint8_t device, uint8_t model) { return Frame(device, model, Command::IdentityRequest); }

Bytes DataRequest(std::optional<int> preset, uint8_t device, uint8_t model)
{
    if (preset && (*preset < 1 || *preset > 32))
        throw Exception(Format("Preset must be 1 to 32 (%d)", *preset));
    const uint8_t what = preset ? static_cast<uint8_t>(*preset - 1) : kCurrentSetup;
    return Frame(device, model, Command::DataRequest, {what});
}

std::optional<LineAnswer> ParseLineAnswer(const BcMessage& message)
{
    if (message.command != static_cast<uint8_t>(Command::LineAnswer) || message.data.size() != 3)
        return std::nullopt;
    return LineAnswer{message.device, message.model, IndexOf(message.data), message.data[2]};
}

Bytes FrameLineAnswer(uint8_t device, uint8_t model, int index, int code)
{
    Bytes data = IndexBytes(index);
    data.push_back(static_cast<uint8_t>(code & 0x7F));
    return Frame(device, model, Command::LineAnswer, data);
}

std::optional<Identity> ParseIdentity(const BcMessage& message)
{
    if (message.command != static_cast<uint8_t>(Command::Identity))
        return std::nullopt;
    Identity identity{message.device, message.model, {}};
    for (const uint8_t c : message.data)
        if (Printable(c))
            identity.text.push_back(static_cast<char>(c));
    return identity;
}

std::optional<BclLine> ParseBclLine(const BcMessage& message)
{
    if (message.command != static_cast<uint8_t>(Command::BclLine) || message.data.size() < 2)
        return std::nullopt;
    BclLine line{message.device, message.model, IndexOf(message.data), {}};
    for (size_t i = 2; i < message.data.size(); ++i) {
        if (!Printable(message.data[i]))
            return std::nullopt;
        line.text.push_back(static_cast<char>(message.data[i]));
    }
    return line;
}

Bytes FrameBclLine(uint8_t device, uint8_t model, int index, const std::string& text)
{
    Bytes data = IndexBytes(index);
    data.insert(data.end(), text.begin(), text.end());
    return Frame(device, model, Command::BclLine, data);
}

}  // namespace controller

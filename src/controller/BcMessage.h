// The System Exclusive messages of the Behringer BCR-2000 and BCF-2000:
// F0 00 20 32 <device> <model> <command> <data ...> F7. Framing and parsing only: no port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace controller {

using Bytes = std::vector<uint8_t>;

// The address bytes. A unit takes its own device ID (0..15, shown on it as 1..16) or kAnyDevice,
// its own model or kAnyModel, and always sends with its own ID and model.
constexpr uint8_t kAnyDevice = 0x7F;
constexpr uint8_t kAnyModel = 0x7F;
constexpr uint8_t kModelBcf2000 = 0x14;
constexpr uint8_t kModelBcr2000 = 0x15;

// The commands used here. Firmware commands (34, 35) are deliberately absent: they are never sent.
enum class Command : uint8_t {
    IdentityRequest = 0x01,  // to the unit, no data
    Identity = 0x02,         // from the unit: ASCII text ("BCR2000 1.10")
    BclLine = 0x20,          // both ways: index high, index low, the line's characters
    LineAnswer = 0x21,       // from the unit: index high, index low, error code
    DataRequest = 0x40,      // to the unit: 00..1F preset 1..32, 7F the current setup
};

// The data byte of a data request for the current setup (the edit buffer).
constexpr uint8_t kCurrentSetup = 0x7F;

// "BCR-2000", "BCF-2000", or "model XX" (hex) for another byte.
std::string ModelName(uint8_t model);

// One Behringer message, taken apart.
struct BcMessage {
    uint8_t device = 0;
    uint8_t model = 0;
    uint8_t command = 0;
    Bytes data;  // the bytes between the command and F7
};

// F0 00 20 32 device model command data F7. Data bytes must be 7-bit (below 80): a byte
// above raises "SysEx data byte out of range".
Bytes Frame(uint8_t device, uint8_t model, Command command, const Bytes& data = {});

// The message in `bytes` when it is one whole Behringer message (F0, 00 20 32, device, model,
// command, 7-bit data, F7 last and nowhere else); nothing otherwise (too short, another maker,
// a status byte inside, no F7).
std::optional<BcMessage> ParseBcMessage(const uint8_t* bytes, size_t size);
inline std::optional<BcMessage> ParseBcMessage(const Bytes& bytes) { return ParseBcMessage(bytes.data(), bytes.size()); }

// The identity request to `device` and `model` (kAnyDevice, kAnyModel: every unit).
Bytes IdentityRequest(uint8_t device = kAnyDevice, uint8_t model = kAnyModel);
// The data request for preset 1..32, or the current setup when `preset` is empty.
// Raises "Preset must be 1 to 32 (<preset>)" outside that range.
Bytes DataRequest(std::optional<int> preset, uint8_t device = kAnyDevice, uint8_t model = kAnyModel);

// A unit's answer to one BCL line (command 21 with exactly three data bytes).
struct LineAnswer {
    uint8_t device = 0;
    uint8_t model = 0;
    int index = 0;   // the message index of the line it answers (0..16383)
    int code = 0;    // 0: no error; see ErrorCodes.h
};
// The answer in `message`; nothing for another command or a data length other than three.
std::optional<LineAnswer> ParseLineAnswer(const BcMessage& message);
// The 11 bytes of an answer, as a unit sends it (for simulators and tests).
Bytes FrameLineAnswer(uint8_t device, uint8_t model, int index, int code);

// A unit's identity (command 02): its address bytes and its text.
struct Identity {
    uint8_t device = 0;
    uint8_t model = 0;
    std::string text;  // printable ASCII only; other bytes are left out
};
std::optional<Identity> ParseIdentity(const BcMessage& message);

// A BCL line (command 20) from any device and model: its index and text.
struct BclLine {
    uint8_t device = 0;
    uint8_t model = 0;
    int index = 0;
    std::string text;
};
// Nothing for another command, fewer than two index bytes, or a byte of the text that is not
// printable ASCII.
std::optional<BclLine> ParseBclLine(const BcMessage& message);
// A BCL line framed to `device` and `model` (a unit sends with its own; a file uses 7F 7F).
Bytes FrameBclLine(uint8_t device, uint8_t model, int index, const std::string& text);

}  // namespace controller

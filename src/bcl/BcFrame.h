// The System Exclusive messages of the Behringer BCR-2000 and BCF-2000:
// F0 00 20 32 <device> <model> <command> <data ...> F7. Framing and parsing only: no port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bcl {

using Bytes = std::vector<uint8_t>;

// The address bytes. A unit takes its own device ID (0..15, shown on it as 1..16) or kAnyDevice,
// its own model or kAnyModel, and always sends with its own ID and model.
constexpr uint8_t kAnyDevice = 0x7F;
constexpr uint8_t kAnyModel = 0x7F;
constexpr uint8_t kModelBcf2000 = 0x14;
constexpr uint8_t kModelBcr2000 = 0x15;

// The two controllers, as a user chooses one.
enum class Controller { BCR2000, BCF2000 };

// The model byte of a controller: kModelBcr2000 or kModelBcf2000.
uint8_t ModelOf(Controller controller);
// "BCR-2000", "BCF-2000", or "model XX" (hex) for another byte.
std::string ModelName(uint8_t model);
// "BCR-2000" or "BCF-2000".
std::string ControllerName(Controller controller);

// The commands used here. Firmware commands (34, 35) are deliberately absent: they are never sent.
enum class Command : uint8_t {
    IdentityRequest = 0x01,  // to the unit, no data
    Identity = 0x02,         // from the unit: ASCII text ("BCR2000 1.10")
    BclLine = 0x20,          // both ways: index high, index low, the line's characters
    LineAnswer = 0x21,       // from the unit: index high, index low, error code
    DataRequest = 0x40,      // to the unit: 00..1F preset 1..32, 7F the current setup
};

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

}  // namespace bcl

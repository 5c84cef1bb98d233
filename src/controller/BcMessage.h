// The messages of the dialogue with a BCR-2000/BCF-2000 beside its BCL lines: the identity
// request and the identity, the data request, and a unit's answer to one BCL line. The framing,
// the address bytes and the BCL lines themselves are the BCL module's (BcFrame.h, BclLine.h),
// named here for the controller layer.
#pragma once

#include "BcFrame.h"
#include "BclLine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace controller {

using bcl::BcMessage;
using bcl::BclLine;
using bcl::Bytes;
using bcl::Command;
using bcl::FrameBclLine;
using bcl::kAnyDevice;
using bcl::kAnyModel;
using bcl::kModelBcf2000;
using bcl::kModelBcr2000;
using bcl::ModelName;
using bcl::ParseBcMessage;
using bcl::ParseBclLine;

// The data byte of a data request for the current setup (the edit buffer).
constexpr uint8_t kCurrentSetup = 0x7F;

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

}  // namespace controller

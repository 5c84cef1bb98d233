// The device's end of a USB MIDI cable: the raw MIDI device of the gadget's own card, read by a
// RawMidiReader (every byte kept with the time the kernel took it in; reading ends when the
// gadget is unplugged) and written. Given units, it is the simulated
// controller on USB: whole messages that arrive go to them, and their answers go back out.
//
// What it writes goes out at most kBurst bytes at once and then one byte each kTimePerByte: the gadget alone
// would send at the bus's speed, faster than a unit does, and the host kernel's bridge from the
// USB driver's raw MIDI buffer (4096 bytes) into the sequencer loses bytes of a longer burst
// without a word (seen: 1160 bytes of a 5013-byte burst gone in one of three tries).
#pragma once

#include "RawMidiReader.h"
#include "SimulatedController.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace patchloft::test {

class DeviceEnd {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kBurst = 1024;
    static constexpr std::chrono::microseconds kTimePerByte{32};  // ten times the MIDI cable's rate
    using Chunk = RawMidiReader::Chunk;

    // Opens `hwName` ("hw:N,0") both ways; throws std::runtime_error when it cannot.
    explicit DeviceEnd(const std::string& hwName, std::vector<bcsim::SimulatedController*> units = {});
    ~DeviceEnd();
    DeviceEnd(const DeviceEnd&) = delete;
    DeviceEnd& operator=(const DeviceEnd&) = delete;

    // Writes all of `bytes` towards the host, waiting up to `timeout` while its buffer is full;
    // false when the device refused (unplugged) or the time ran out.
    bool Write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // What was read: see RawMidiReader (Gone once the gadget was unplugged).
    RawMidiReader& Reader() { return *FReader; }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) { return FReader->WaitFor(count, timeout); }
    std::vector<uint8_t> Bytes() const { return FReader->Bytes(); }

    bcsim::Simulator& Sim() { return FSim; }

private:
    void Hand(const uint8_t* bytes, size_t count);

    snd_rawmidi_t* FOut = nullptr;
    bool FAnswers;
    bcsim::Simulator FSim;
    std::mutex FWriteMutex;
    Clock::time_point FFree{};  // when what was written before has gone, one byte each kTimePerByte
    std::unique_ptr<RawMidiReader> FReader;
};

}  // namespace patchloft::test

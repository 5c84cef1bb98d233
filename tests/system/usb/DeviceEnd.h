// The device's end of a USB MIDI cable: the raw MIDI device of the gadget's own card, read on a
// thread of its own (every byte kept with the time the kernel took it in, on the monotonic
// clock std::chrono::steady_clock reads) and written. Given units, it is the simulated
// controller on USB: whole messages that arrive go to them, and their answers go back out.
//
// What it writes goes out at most kBurst bytes at once and then one byte each kTimePerByte: the gadget alone
// would send at the bus's speed, faster than a unit does, and the host kernel's bridge from the
// USB driver's raw MIDI buffer (4096 bytes) into the sequencer loses bytes of a longer burst
// without a word (seen: 1160 bytes of a 5013-byte burst gone in one of three tries).
#pragma once

#include "SimulatedController.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

class DeviceEnd {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kBurst = 1024;
    static constexpr std::chrono::microseconds kTimePerByte{32};  // ten times the MIDI cable's rate
    struct Chunk {
        Clock::time_point time;  // when the kernel took these bytes in
        size_t end;              // the count of all bytes read once this chunk was in
    };

    // Opens `hwName` ("hw:N,0") both ways; throws std::runtime_error when it cannot.
    explicit DeviceEnd(const std::string& hwName, std::vector<bcsim::SimulatedController*> units = {});
    ~DeviceEnd();
    DeviceEnd(const DeviceEnd&) = delete;
    DeviceEnd& operator=(const DeviceEnd&) = delete;

    // Writes all of `bytes` towards the host, waiting up to `timeout` while its buffer is full;
    // false when the device refused (unplugged) or the time ran out.
    bool Write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Waits until at least `count` bytes have been read in all; false at the timeout.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout);
    std::vector<uint8_t> Bytes() const;
    std::vector<Chunk> Chunks() const;
    // Whether reading failed (the device went, as when the gadget is unplugged).
    bool Gone() const;

    bcsim::Simulator& Sim() { return FSim; }

private:
    void Run();
    void Hand(const uint8_t* bytes, size_t count);

    snd_rawmidi_t* FIn = nullptr;
    snd_rawmidi_t* FOut = nullptr;
    int FWake = -1;
    bool FAnswers;
    bcsim::Simulator FSim;
    std::mutex FWriteMutex;
    Clock::time_point FFree{};  // when what was written before has gone, one byte each kTimePerByte
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    std::vector<uint8_t> FBytes;
    std::vector<Chunk> FChunks;
    bool FGone = false;
    std::thread FThread;
};

}  // namespace patchloft::test

// Reads a raw MIDI device on a thread of its own and keeps every byte with the time the kernel
// took it in (the device's own time stamps, on the monotonic clock std::chrono::steady_clock
// reads), so arrival times do not depend on when the reader runs. Used at a VirMIDI port's raw
// device and at a USB gadget's end of the cable.
//
// A read that fails (the device went, as when a gadget is unplugged or its card removed) ends
// the reading: the reader says so (Gone) and its thread stops; it does not poll a dead device
// again.
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

class RawMidiReader {
public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point time;  // when the kernel took these bytes in
        size_t end;              // the count of all bytes read once this chunk was in
    };
    // Called on the reader's thread with each piece read, once it is kept.
    using OnRead = std::function<void(const uint8_t* bytes, size_t count)>;

    // Opens `hwName` ("hw:C,D") for reading. Throws std::runtime_error when it cannot.
    explicit RawMidiReader(const std::string& hwName, OnRead onRead = {});
    // Reads `input`, opened non-blocking by the caller (as one open of both directions is), and
    // closes it at the end, also when this throws.
    RawMidiReader(snd_rawmidi_t* input, const std::string& hwName, OnRead onRead = {});
    ~RawMidiReader();
    RawMidiReader(const RawMidiReader&) = delete;
    RawMidiReader& operator=(const RawMidiReader&) = delete;

    // Waits until at least `count` bytes have been read in all; false at the timeout, or at once
    // once the device has gone with fewer.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout);
    // Waits until reading has failed; false at the timeout.
    bool WaitGone(std::chrono::milliseconds timeout);
    std::vector<uint8_t> Bytes() const;
    std::vector<Chunk> Chunks() const;
    // Whether reading failed (the device went).
    bool Gone() const;
    // Forgets what was read so far.
    void Clear();

private:
    void Start(const std::string& hwName);
    void Run();
    // Reads all there is now; false once a read failed.
    bool ReadAvailable();
    void SetGone();

    snd_rawmidi_t* FIn = nullptr;
    OnRead FOnRead;
    int FWake = -1;
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    std::vector<uint8_t> FBytes;
    std::vector<Chunk> FChunks;
    bool FGone = false;
    std::thread FThread;
};

}  // namespace patchloft::test

// Helpers for the tests over the real ALSA sequencer (they run inside the test kernel):
// the raw MIDI device behind a VirMIDI port (read with RawMidiReader, with arrival times), a
// sequencer client of the test's own (a device that can go away, a fast sender), a recorder of
// what the MIDI service's input callback delivers; the lookups of ports by name and SendLong
// come from ServicePorts.h. The ALSA pacing benchmark uses the raw MIDI device reader too.
#pragma once

#include "MmSystem.h"
#include "RawMidiReader.h"
#include "ServicePorts.h"  // OutputIndex, InputIndex, SendLong

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

using Clock = std::chrono::steady_clock;

// True when the sequencer device can be opened here.
bool SequencerPresent();

// The raw MIDI device behind a "VirMIDI C-D" port: /dev/snd/midiCcDd, or as ALSA names it,
// hw:c,d (what RawMidiReader opens).
std::string RawDeviceOf(const std::string& virmidiPortName);
std::string RawHwNameOf(const std::string& virmidiPortName);

// A sequencer client of the test's own with one port (blocking mode).
class PeerClient {
public:
    // caps: SND_SEQ_PORT_CAP_* of its port.
    PeerClient(const std::string& name, unsigned caps);
    ~PeerClient();
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;

    const std::string& PortName() const { return FName; }
    std::string Address() const;
    // Sends to whoever is subscribed to the port, at once, without pacing; gives the
    // sequencer's result. A buffer longer than `chunk` goes as several sysex events.
    int SendSysEx(const std::vector<uint8_t>& bytes, size_t chunk);
    int SendShort(const std::vector<uint8_t>& bytes);
    // Sends an event as it is given (source and destination are set here).
    int SendEvent(snd_seq_event_t ev);
    // Makes the kernel's buffer for what this client receives hold only `events` events
    // (it never reads them: a receiver that takes nothing).
    void SetInputPool(int events);
    // How many ports are subscribed to write to this port (or, for a port that is read, to
    // read from it).
    int Subscribers() const;
    // Removes every subscription of its port to another (as a patchbay's disconnect does).
    void DisconnectReaders();
    // The client goes away (as a device that is unplugged).
    void Close();

private:
    int Output(snd_seq_event_t& ev);
    snd_seq_addr_t Addr() const;
    // The ports subscribed to this one, reading from it or writing to it.
    std::vector<snd_seq_addr_t> Subscriptions(snd_seq_query_subs_type_t type) const;
    snd_seq_t* FSeq = nullptr;
    int FPort = -1;
    std::string FName;
};

// Opens an input port of the service with one 2048-byte buffer that the callback queues
// again after each hand-back (as the port layer does), and records what arrives.
class InputRecorder {
public:
    struct Buffer {
        mmsys::UINT message;  // MIM_LONGDATA or MIM_LONGERROR
        std::vector<uint8_t> bytes;
    };
    static constexpr mmsys::DWORD kBufferSize = 2048;

    InputRecorder() = default;
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // midiInOpen, prepare, add, start; the first failing code.
    mmsys::MMRESULT Open(mmsys::UINT index);
    // midiInStop, midiInReset, unprepare, midiInClose; the first failing code.
    mmsys::MMRESULT Close();

    bool WaitShorts(size_t count, std::chrono::milliseconds timeout);
    // Waits until `count` buffers ending in F7 have come back.
    bool WaitMessages(size_t count, std::chrono::milliseconds timeout);
    bool WaitBuffers(size_t count, std::chrono::milliseconds timeout);
    std::vector<mmsys::DWORD> Shorts() const;
    std::vector<Buffer> Buffers() const;
    // The bytes of every MIM_LONGDATA buffer, joined and cut after each F7.
    std::vector<std::vector<uint8_t>> Messages() const;

private:
    static void Proc(mmsys::HMIDIIN h, mmsys::UINT msg, mmsys::DWORD_PTR instance, mmsys::DWORD_PTR p1,
                     mmsys::DWORD_PTR p2);
    template <typename Pred>
    bool Wait(std::chrono::milliseconds timeout, Pred pred);

    mmsys::HMIDIIN FHandle = nullptr;
    mmsys::MIDIHDR FHeader{};
    std::vector<char> FBuffer = std::vector<char>(kBufferSize);
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    std::vector<mmsys::DWORD> FShorts;
    std::vector<Buffer> FBuffers;
    size_t FEnded = 0;
    bool FClosing = false;
};

}  // namespace patchloft::test

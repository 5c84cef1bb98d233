// Our one client of the ALSA sequencer, shared by every connection of the ALSA backend:
// the handle, the ports we create and connect, sending events, and the input thread that
// reads what arrives at our input ports and hands it to their sinks.
#pragma once

#include "Backend.h"

#include "AlsaLibrary.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mmsys {

// "ALSA sequencer: <what>: <the library's text for err>".
std::string AlsaText(const std::string& what, int err);

// Whether a send that failed with `err` (negative, as the library gives it) tells that the
// receiving port has gone: a device unplugged (USB) fails the sequencer's delivery with
// whichever of these its driver met first, the client or port already removed (ENOENT,
// ENXIO), the device gone (ENODEV, ESHUTDOWN) or its last transfer failed (EIO).
bool SendMeansGone(int err);

// "ALSA sequencer: the port <label> has gone".
std::string GoneText(const std::string& label);

class AlsaSequencer {
public:
    // The events our input side can hold in the kernel (the most it allows), and the read
    // buffer that takes the largest event such a pool holds. Raised together: a pool without
    // the buffer leaves a large event stuck in the kernel, a buffer without the pool loses it.
    static constexpr int kInputPool = 2000;
    static constexpr size_t kInputBufferBytes = (kInputPool + 16) * sizeof(snd_seq_event_t);
    // How long a send waits while the receiver takes nothing, before it fails.
    static constexpr std::chrono::seconds kSendGiveUp{5};

    // Opens the client "Patchloft" (non-blocking, both directions); null when there is no
    // sequencer. Prints nothing. Only once the library is loaded (LoadAsound).
    static std::shared_ptr<AlsaSequencer> Open();
    ~AlsaSequencer();
    AlsaSequencer(const AlsaSequencer&) = delete;
    AlsaSequencer& operator=(const AlsaSequencer&) = delete;

    int ClientId() const { return FClient; }
    // For queries of the sequencer's state (ioctls only; safe from any thread).
    snd_seq_t* Handle() const { return FSeq; }

    // Creates a port of ours, hidden from other clients' routing (NO_EXPORT); gives its
    // number. caps: SND_SEQ_PORT_CAP_*.
    Status CreatePort(const std::string& name, unsigned caps, int& port);
    Status DeletePort(int port);
    // Whether `sender` is subscribed to `dest` right now (the sequencer drops a
    // subscription when either port goes away).
    bool Subscribed(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) const;

    // Sends one event at once (the caller sets source, destination and data). While the
    // sequencer answers "try again" (a receiver's buffer is full) it waits, polling for room,
    // and tries again; after kSendGiveUp without success it fails. `target` names the port
    // in failure texts; `waited` tells whether it had to wait.
    Status Output(snd_seq_event_t& ev, const std::string& target, bool& waited);

    // Input: what arrives at our port `port` goes to `sink` once started. The first input
    // starts the reading thread, removing the last stops it.
    Status AddInput(int port, InputSink& sink);
    void SetStarted(int port, bool started);  // when it returns, a stopped sink is not called
    void RemoveInput(int port);

private:
    AlsaSequencer(snd_seq_t* seq, int client);

    struct Receiver {
        InputSink* sink = nullptr;
        bool started = false;
        std::vector<uint8_t> pending;  // SysEx bytes read but not yet handed on
    };

    Status StartThread();
    void StopThread();
    void ReadLoop(snd_midi_event_t* decoder);
    // Reads every event there is; false when the sequencer cannot be read any more.
    bool Drain(snd_midi_event_t* decoder);
    void Dispatch(const snd_seq_event_t& ev, snd_midi_event_t* decoder);
    void Flush(Receiver& r);
    void FlushAll();
    void ReportAll(const std::string& text);

    snd_seq_t* FSeq;
    int FClient;
    std::mutex FSendMutex;  // the library's output path uses a buffer of the handle

    std::mutex FInputMutex;  // the receivers; held while a sink is called
    std::map<int, Receiver> FReceivers;

    std::mutex FThreadMutex;  // starting and stopping the thread
    std::thread FThread;
    int FWakeFd = -1;
};

}  // namespace mmsys

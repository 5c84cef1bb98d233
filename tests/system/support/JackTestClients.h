// Test clients on the running JACK server: a receiver that records and joins what arrives,
// a sender that feeds our input side, and port connection helpers.
//
// Failures of the clients themselves throw std::runtime_error with a text (gtest reports it).
// The clients' process callbacks are real-time clean: they only copy between the port buffer
// and preallocated lock-free rings; a thread of the fixture's own does the rest.
#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

// One MIDI event as a fixture client saw it.
struct JackEvent {
    std::vector<uint8_t> bytes;
    int64_t timeUs = 0;  // JACK time (jack_get_time clock) of the event's frame, microseconds
    jack_nframes_t frame = 0;  // the frame itself: what a device at the port is given it at
};

// One whole message, joined from the events that carried it.
struct JackMessage {
    std::vector<uint8_t> bytes;  // a short message, or a SysEx from F0 to F7
    int64_t startUs = 0;         // JACK time of its first event
    int64_t endUs = 0;           // JACK time of its last event
    jack_nframes_t startFrame = 0;  // the frame of its first event
    size_t pieces = 0;           // the number of events it came in
    bool complete = true;        // false: a SysEx cut off by a new F0, or bytes without an F0 before them
};

// The bytes of each message, in order.
std::vector<std::vector<uint8_t>> BytesOf(const std::vector<JackMessage>& messages);

// Records every event that arrives at its MIDI input port "in".
// Joining: an event starting with F0 opens a SysEx, events without F0 continue it, one ending
// in F7 closes it; real-time bytes (F8..FF) in between are messages of their own; any other
// event is one short message.
class JackTestSender;

class JackTestReceiver {
public:
    // Opens a client with exactly this name (throws when that fails) and activates it. With
    // `answerPort`, the client also has an output port "out" that Answers() sends from (as a
    // unit on USB, whose input and output are ports of one client). The input port is named
    // `portName` (as a bridge names its ports).
    explicit JackTestReceiver(const std::string& clientName, bool answerPort = false,
                              const std::string& portName = "in");
    ~JackTestReceiver();  // Close()
    JackTestReceiver(const JackTestReceiver&) = delete;
    JackTestReceiver& operator=(const JackTestReceiver&) = delete;

    // "<client>:<port>" ("<client>:in"), the full name of the input port.
    std::string PortName() const;
    // Connects `source` (a full output port name) to our port; throws when JACK refuses.
    void ConnectFrom(const std::string& source);

    // The whole messages so far, in order of arrival (a SysEx still open is not included).
    std::vector<JackMessage> Messages() const;
    // Every event so far, as it came (the pieces).
    std::vector<JackEvent> Events() const;
    // Waits until at least `count` whole messages are there; false on timeout.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) const;
    // Events the callback could not record (ring full or larger than a record); tests expect 0.
    size_t Lost() const { return FLost.load(); }
    // Forgets what was recorded.
    void Clear();
    // Closes the client: its port is gone from the server. Idempotent.
    void Close();
    // The sender of the port "out" (only with `answerPort`); valid until Close.
    JackTestSender& Answers() { return *FAnswers; }

    // Largest event the receiver records whole (a JACK MIDI buffer holds less than this).
    static constexpr size_t kMaxEvent = 1 << 20;

private:
    static int Process(jack_nframes_t nframes, void* arg);
    void Drain();
    void Add(JackEvent ev);  // lock held

    std::string FName;
    std::string FPortName;
    jack_client_t* FClient = nullptr;
    jack_port_t* FPort = nullptr;
    jack_ringbuffer_t* FRing = nullptr;  // events: a RingHeader, then the bytes
    std::atomic<bool> FServerGone{false};  // after a shutdown only jack_client_close is safe
    std::atomic<size_t> FLost{0};
    std::atomic<uint64_t> FCopied{0};  // events whole in the ring (written by the callback)
    std::atomic<uint64_t> FTaken{0};   // events read out (written by the drain thread)
    std::atomic<bool> FQuit{false};
    sem_t FWake;                         // posted by the callback after it wrote events
    std::thread FThread;

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<JackEvent> FEvents;
    std::vector<JackMessage> FMessages;
    JackMessage FOpen;  // the SysEx being joined
    bool FInSysEx = false;
    std::unique_ptr<JackTestSender> FAnswers;
    std::atomic<JackTestSender*> FAnswering{nullptr};  // FAnswers once its port is there
};

// Sends MIDI data from its output port "out", to test our input side.
class JackTestSender {
public:
    // Opens a client with exactly this name (throws when that fails) and activates it.
    // A SysEx longer than `pieceSize` goes in pieces of at most that many bytes, at most one
    // piece per cycle (short messages may share a cycle).
    explicit JackTestSender(const std::string& clientName, size_t pieceSize = 512);
    ~JackTestSender();  // Close()
    JackTestSender(const JackTestSender&) = delete;
    JackTestSender& operator=(const JackTestSender&) = delete;

    // "<client>:out", the full name of the output port.
    std::string PortName() const;
    // Connects our port to `destination` (a full input port name); throws when JACK refuses.
    void ConnectTo(const std::string& destination);
    // Queues one message: a short message (1 to 3 bytes) or a SysEx of any length. Waits for
    // room when the queue is full; throws after 10 s without room.
    void Send(const std::vector<uint8_t>& bytes);
    // Waits until the callback has written everything queued; false on timeout.
    bool WaitSent(std::chrono::milliseconds timeout);
    // Closes the client. Idempotent.
    void Close();

    static constexpr size_t kMaxPiece = 4096;

private:
    friend class JackTestReceiver;
    // The port "out" of a receiver's client, written in the receiver's cycles.
    JackTestSender(jack_client_t* host, const std::string& hostName, size_t pieceSize);
    static int Process(jack_nframes_t nframes, void* arg);
    void Push(const uint8_t* bytes, size_t count, bool sysexPiece);

    std::string FName;
    size_t FPieceSize;
    jack_client_t* FClient = nullptr;
    bool FHosted = false;  // a port of a receiver's client, which closes it
    jack_port_t* FPort = nullptr;
    jack_ringbuffer_t* FRing = nullptr;  // records: a RingHeader, then the bytes
    std::atomic<bool> FServerGone{false};  // after a shutdown only jack_client_close is safe
    std::atomic<size_t> FQueued{0};      // records pushed by Send
    std::atomic<size_t> FWritten{0};     // records written out by the callback
    sem_t FTaken;                        // posted by the callback when it took records
};

// Connects two ports by their full names through a short-lived client; throws when JACK refuses.
void ConnectJackPorts(const std::string& source, const std::string& destination);
// Disconnects them the same way; throws when JACK refuses (also when they were not connected).
void DisconnectJackPorts(const std::string& source, const std::string& destination);
// The full names of the ports connected to `port` (empty when none or when it does not exist).
std::vector<std::string> JackConnections(const std::string& port);

}  // namespace patchloft::test

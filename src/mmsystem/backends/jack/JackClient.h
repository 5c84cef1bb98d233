// Our client ("Patchloft-<pid>", see JackOwnClients.h) on a running JACK server, its process
// callback and notifications, and the ports it registers for open connections (see JackBackend.h).
#pragma once

#include "JackBudget.h"
#include "JackFrames.h"
#include "WatcherList.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace mmsys {

class JackOpener;

// One record in an output ring: this header, then `size` bytes.
struct JackOutRecord {
    uint32_t size;
    uint32_t dueFrame;       // JACK frame time at which the event is to be written ...
    uint32_t after;          // ... and never sooner than this many frames after a start (JackSpacing)
    uint32_t startsMessage;  // 1: the first record of a message
};

// One record in an input ring: this header, then `size` bytes.
struct JackInRecord {
    uint32_t size;
};

// An output port of ours with the ring the process callback writes out from. It frees its
// ring (once made) and its semaphore when it goes.
struct JackOutPort {
    JackOutPort() { sem_init(&progress, 0, 0); }
    ~JackOutPort();
    JackOutPort(const JackOutPort&) = delete;
    JackOutPort& operator=(const JackOutPort&) = delete;

    jack_port_t* port = nullptr;
    jack_ringbuffer_t* ring = nullptr;
    std::atomic<uint64_t> queued{0};    // records whole in the ring (written by the sender)
    std::atomic<uint64_t> written{0};   // records written out (written by the callback)
    std::atomic<uint32_t> maxEvent{0};  // the largest event the callback writes whole (within the budget)
    std::atomic<uint32_t> refused{0};   // bytes of an event the server's buffer refused (0: none)
    std::atomic<uint64_t> dropTo{0};    // records up to this number are dropped, not written (set by the sender)
    sem_t progress;                     // posted by the callback after it wrote records
    JackSpacing spacing;                // where the callback wrote the last message's start (its own)
};

// An input port of ours with the ring the process callback copies events into; frees them
// as the output port does.
struct JackInPort {
    JackInPort() { sem_init(&arrived, 0, 0); }
    ~JackInPort();
    JackInPort(const JackInPort&) = delete;
    JackInPort& operator=(const JackInPort&) = delete;

    jack_port_t* port = nullptr;
    jack_ringbuffer_t* ring = nullptr;
    std::atomic<bool> started{false};
    std::atomic<uint64_t> dropped{0};   // events the callback could not copy (ring full)
    std::atomic<uint64_t> copied{0};    // records whole in the ring (written by the callback)
    std::atomic<uint64_t> taken{0};     // records read out (written by the reader)
    sem_t arrived;                      // posted by the callback after it copied events
};

// How an open of the client went.
enum class JackOpenResult {
    Opened,
    NoServer,  // no server runs (or it refused the client)
    NoAnswer,  // a server is there but did not answer within JackClient::kOpenWait (stopped, hung)
};

class JackClient {
public:
    // Opens the client on a running server (never starts one); null when none answers, with
    // the reason in `result`. Waits at most about JackOpenLock::kWait for the open lock and
    // kOpenWait for the server: jack_client_open cannot be cancelled, so it runs on a thread
    // of its own (JackOpener.h), which closes the client it gets once given up on, and otherwise
    // stays to close it, within kCallWait, when the last holder lets it go. While such an open
    // is still inside libjack (which lets one open run at a time), the next one is given up at once.
    // `watchers` are told of every port registered, gone or renamed on the server (a new list
    // when null; a restarted server's client takes over the list of the one before). The client
    // is not active yet: listing ports needs no process cycles (activating costs the server a
    // graph change, about 10 ms, and so does leaving).
    static std::shared_ptr<JackClient> Open(JackOpenResult* result = nullptr,
                                            std::shared_ptr<WatcherList> watchers = nullptr);
    // Activates the client (once; its callbacks then run): needed before a port of ours is
    // registered, and for watching the ports. False when the server refused it.
    bool Activate();
    static constexpr std::chrono::milliseconds kOpenWait{3000};
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    jack_client_t* Handle() const { return FClient; }
    // Told of the server's port changes, on JACK's notification thread.
    const std::shared_ptr<WatcherList>& Watchers() const { return FWatchers; }
    // True once the server has shut down or thrown the client out, or the client was given up
    // (a request to the server did not return in time, see Call).
    bool Down() const { return FDown.load(std::memory_order_acquire) || GivenUp(); }
    bool GivenUp() const { return FGivenUp.load(std::memory_order_acquire); }
    // Why the client is down, for the texts: "JACK: the server has shut down", or that it does not answer.
    const char* DownText() const;
    // Waits until the client is down, or WakeDownWaiter is called (one waiter at a time).
    void WaitDown();
    void WakeDownWaiter() { sem_post(&FDownNotice); }

    // A request to the server (register, connect, disconnect, unregister) made on a
    // thread of its own and waited for at most kCallWait: libjack's requests wait without end
    // for a server that was stopped (SIGSTOP) or hangs. Gives what `call` gave; nothing when the
    // client is down already, or when the call did not return in time: the client is then given
    // up for good (Down() from now on, so nothing goes into libjack for it again, and everything
    // that waits on it is woken); it is left to the server, and the call to end whenever the
    // server answers. `call` must take what it uses by value: it may outlive the caller.
    template <typename F>
    auto Call(F call) -> std::optional<decltype(call())>;
    static constexpr std::chrono::milliseconds kCallWait{2000};

    // Puts a port into the callback's table; false when the table is full.
    bool Attach(JackOutPort* port);
    bool Attach(JackInPort* port);
    // Takes a port out of the table; when it returns, no callback touches it any more.
    void Detach(JackOutPort* port);
    void Detach(JackInPort* port);
    // Orders what follows after the process callback's last cycle so far (the callback ends
    // each cycle with a release of the cycle count): after a shutdown there is no next cycle.
    void SyncWithProcess() const { FCycles.load(std::memory_order_acquire); }
    // Process cycles run so far.
    uint64_t Cycles() const { return FCycles.load(std::memory_order_acquire); }
    // Whether the process callback runs at this moment.
    bool CycleUnderWay() const { return FCyclesBegun.load() != FCycles.load(); }
    // When the last process cycle ended (the open, before the first), on the steady clock.
    std::chrono::steady_clock::time_point LastCycle() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(FLastCycle.load()));
    }
    // How often a port has gone or a connection been removed so far, anywhere on the server;
    // each time, every attached port's semaphore is posted, so waiting senders and readers
    // can look whether their own connection is still there.
    uint64_t GraphLosses() const { return FGraphLosses.load(std::memory_order_acquire); }
    // Waits until the server shows our port `ours` connected to `other`; false on timeout or
    // shutdown. PipeWire makes a connection a moment after jack_connect returned, and what is
    // sent before it is there is lost.
    bool WaitConnected(jack_port_t* ours, const std::string& other, std::chrono::milliseconds timeout);
    // Waits until one whole process cycle has run from now; false on timeout or shutdown.
    bool WaitCycle(std::chrono::milliseconds timeout);

    // A number for the next port name of ours.
    int NextPortNumber() { return FPortNumber.fetch_add(1) + 1; }
    // Serialises the client's non-real-time calls (register, connect, unregister).
    std::mutex& Mutex() { return FMutex; }

    static constexpr size_t kMaxPorts = 64;

private:
    JackClient() = default;
    static int Process(jack_nframes_t nframes, void* arg);
    static void Shutdown(jack_status_t code, const char* reason, void* arg);
    static void ShutdownPlain(void* arg);
    void GoneDown();
    void GiveUp();
    static void PortRegistered(jack_port_id_t port, int registered, void* arg);
    static void PortConnected(jack_port_id_t a, jack_port_id_t b, int connected, void* arg);
    static void PortRenamed(jack_port_id_t port, const char* oldName, const char* newName, void* arg);
    void GraphLost();
    // Wakes every thread that waits on one of our ports (a send, a receive, an open).
    void WakePorts();
    void WriteOut(JackOutPort& out, jack_nframes_t nframes, jack_nframes_t start);
    void ReadIn(JackInPort& in, jack_nframes_t nframes);

    jack_client_t* FClient = nullptr;
    std::unique_ptr<JackOpener> FOpener;  // the thread that opened the client, for its close
    std::array<std::atomic<JackOutPort*>, kMaxPorts> FOuts{};
    std::array<std::atomic<JackInPort*>, kMaxPorts> FIns{};
    std::atomic<bool> FDown{false};
    std::atomic<bool> FGivenUp{false};
    std::atomic<bool> FDownEntered{false};  // the shutdown callback has begun ...
    std::atomic<bool> FDownLeft{false};     // ... and has finished with the ports
    sem_t FDownDone;                        // posted when it has finished
    sem_t FDownNotice;                      // posted once the client is down (WaitDown)
    std::atomic<uint64_t> FCycles{0};
    std::atomic<uint64_t> FCyclesBegun{0};  // counted at the start of each cycle, FCycles at its end
    std::atomic<std::chrono::steady_clock::rep> FLastCycle{0};  // LastCycle()
    std::atomic<int> FCycleWaiters{0};
    sem_t FCycleDone;  // posted after a cycle while someone waits for one
    std::mutex FMutex;
    std::mutex FCycleMutex;  // one waiter for FCycleDone at a time
    std::mutex FNotifyMutex; // held while a graph notification wakes the ports
    std::atomic<uint64_t> FGraphLosses{0};
    std::mutex FConnectMutex;                  // guards only the wait for FConnectsMade
    std::condition_variable FConnectChanged;   // notified when a connection is made
    uint64_t FConnectsMade = 0;                // under FConnectMutex
    std::atomic<int> FPortNumber{0};
    std::mutex FActivateMutex;
    bool FActive = false;  // under FActivateMutex
    std::shared_ptr<WatcherList> FWatchers;  // set before the client is activated
};

template <typename F>
auto JackClient::Call(F call) -> std::optional<decltype(call())>
{
    using Result = decltype(call());
    struct Pending {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<Result> result;
    };
    if (Down())
        return std::nullopt;
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, call]() mutable {
            Result result = call();
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to make the request on: it is not made
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->ended.wait_for(lock, kCallWait, [&] { return pending->result.has_value(); })) {
        lock.unlock();
        GiveUp();
        return std::nullopt;
    }
    return std::move(pending->result);
}

// The CLOCK_MONOTONIC time `ms` from now: a deadline that no step of the wall clock moves.
timespec MonotonicIn(std::chrono::milliseconds ms);
// Waits on a semaphore until the deadline (CLOCK_MONOTONIC); false when it passed.
bool WaitSemaphoreUntil(sem_t& sem, const timespec& deadline);
// Waits on a semaphore for at most `timeout`; false when it passed.
bool WaitSemaphore(sem_t& sem, std::chrono::milliseconds timeout);

}  // namespace mmsys

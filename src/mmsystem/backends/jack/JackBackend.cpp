// The listing, and the output and input connections over JackClient's ports (see JackBackend.h).
#include "JackBackend.h"

#include "CablePacer.h"
#include "JackClient.h"
#include "JackEventParser.h"
#include "JackFrames.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace mmsys {

namespace {

using namespace std::chrono_literals;

constexpr size_t kOutRing = 1 << 16;       // bytes of queued output per port
constexpr size_t kInRing = 1 << 20;        // bytes of received events per port
constexpr size_t kLongPiece = 512;         // piece size of a SysEx longer than one event
constexpr auto kStallMargin = 2000ms;      // no process cycle for this long: the server has stopped cycling
constexpr auto kCloseGrace = 250ms;        // a close after a stall waits this long for a cycle

const char kServerDown[] = "JACK: the server has shut down";
const char kStalled[] = "JACK: the server stopped running its cycles";

std::string Gone(const std::string& port) { return "JACK: the port " + port + " is gone"; }

// A port that is not there: after the server was restarted, the listing it came from is old.
// (Error texts hold 127 characters: this one names no port, to keep its advice whole.)
std::string Missing(const std::string& port, bool restarted)
{
    return restarted ? "JACK: the restarted server has no such port: the list is from before the restart; start the "
                       "program again to list new ports"
                     : Gone(port);
}

jack_ringbuffer_t* NewRing(size_t size)
{
    jack_ringbuffer_t* ring = jack_ringbuffer_create(size);
    if (ring != nullptr)
        jack_ringbuffer_mlock(ring);
    return ring;
}

// ---- output ----------------------------------------------------------------------

class JackOutput final : public OutputConnection {
public:
    JackOutput(std::shared_ptr<JackClient> client, std::string target, bool restarted)
        : FClient(std::move(client)), FTarget(std::move(target)), FRestarted(restarted)
    {
    }
    ~JackOutput() override
    {
        Disconnect();  // after a failed open; unregistering the port disconnects it as well
        Release();
    }

    Status Open()
    {
        FPort.ring = NewRing(kOutRing);
        if (FPort.ring == nullptr)
            return Status::Code(MMSYSERR_NOMEM);
        jack_client_t* c = FClient->Handle();
        {
            std::lock_guard lock(FClient->Mutex());
            const std::string name = "out-" + std::to_string(FClient->NextPortNumber());
            FPort.port = jack_port_register(c, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            if (FPort.port == nullptr)
                return Status::Fail("JACK: cannot register an output port");
            if (!FClient->Attach(&FPort))
                return Status::Fail("JACK: too many ports are open");
            FAttached = true;
            const int r = jack_connect(c, jack_port_name(FPort.port), FTarget.c_str());
            if (r != 0 && r != EEXIST) {
                if (jack_port_by_name(c, FTarget.c_str()) == nullptr)
                    return Status::Fail(Missing(FTarget, FRestarted));
                return Status::Fail("JACK: cannot connect to " + FTarget);
            }
        }
        // The connection carries once the server has made it; one cycle after that tells the
        // largest event the port's buffer takes.
        if (!FClient->WaitConnected(FPort.port, FTarget, 2s) && !FClient->Down())
            return Status::Fail("JACK: cannot connect to " + FTarget);
        if (!FClient->WaitCycle(2s))
            return Status::Fail(FClient->Down() ? kServerDown : "JACK: the server does not run its cycles");
        return Status::Ok();
    }

    Status SendShort(const uint8_t* bytes, size_t count) override
    {
        if (Status s = Check(); !s.ok())
            return s;
        if (Status s = Refused(); !s.ok())
            return s;
        return Queue(bytes, count, MessageDue(), nullptr);
    }

    Status SendLong(const uint8_t* bytes, size_t count) override
    {
        if (Status s = Check(); !s.ok())
            return s;
        if (Status s = Refused(); !s.ok())
            return s;
        if (count == 0)
            return Status::Ok();
        const jack_nframes_t rate = jack_get_sample_rate(FClient->Handle());
        if (count > MaxLongMessage(rate))
            return Status::Fail("JACK: a message of " + std::to_string(count) + " bytes is too long for this port (at most " +
                                std::to_string(MaxLongMessage(rate)) + " bytes at " + std::to_string(rate) + " Hz)");
        const size_t maxEvent = FPort.maxEvent.load(std::memory_order_relaxed);
        if (maxEvent == 0)
            return Status::Fail("JACK: this port's buffer takes no events");
        const size_t oneEvent = std::min(maxEvent, kOutRing / 2);
        const size_t piece = count <= oneEvent ? count : std::min(kLongPiece, oneEvent);
        const jack_nframes_t first = MessageDue();
        uint64_t last = 0;
        for (size_t at = 0; at < count; at += piece) {
            if (Status s = Queue(bytes + at, std::min(piece, count - at), first + CableOffsetFrames(at, rate), &last);
                !s.ok())
                return s;
        }
        if (Status s = WaitWritten(last); !s.ok())
            return s;
        if (Status s = Refused(); !s.ok())
            return s;
        return Check();  // the target went while the bytes were on their way
    }

    Status Close() override
    {
        // What is queued leaves first (short messages are not waited for when sent).
        // A server that stalls fails the close, drops what is queued and keeps the port open
        // (a later Close tries again); bytes for a target that has gone, or a server that has
        // shut down, have nowhere to go. A server that has run no cycle since a send found it
        // stalled answers no request either: given a moment to run one (it may just have
        // resumed), the close fails soon rather than wait for it, so that whoever closes after
        // the failed send can tell the failure without waiting for the server as well.
        if (FStalled && !FClient->Down() && FClient->Cycles() == FStallCycles && !FClient->WaitCycle(kCloseGrace))
            return Status::Fail(kStalled);
        if (!FClient->Down() && Check().ok()) {
            const Status s = WaitWritten(FPort.queued.load());
            if (!s.ok() && !FClient->Down() && Check().ok())
                return s;
        } else {
            Drop();
        }
        if (Status s = Disconnect(); !s.ok())
            return s;
        Release();
        return Status::Ok();
    }

private:
    // Disconnects while the callback still clears the port's buffer each cycle: a buffer left
    // alone would be read again by the target in every cycle until the port is gone.
    Status Disconnect()
    {
        if (FPort.port == nullptr || FClient->Down())
            return Status::Ok();
        std::lock_guard lock(FClient->Mutex());
        if (jack_port_disconnect(FClient->Handle(), FPort.port) != 0)
            return Status::Fail("JACK: cannot disconnect from " + FTarget);
        return Status::Ok();
    }

    void Release()
    {
        if (FAttached) {
            FClient->Detach(&FPort);
            FAttached = false;
        }
        if (FPort.port != nullptr) {
            std::lock_guard lock(FClient->Mutex());
            if (!FClient->Down())
                jack_port_unregister(FClient->Handle(), FPort.port);
            FPort.port = nullptr;
        }
    }

    Status Check() const
    {
        if (FClient->Down())
            return Status::Fail(kServerDown);
        // Gone or disconnected by someone else: when a client ends, JACK disconnects its
        // ports before it removes them, so the two cannot be told apart reliably here.
        if (!jack_port_connected_to(FPort.port, FTarget.c_str()))
            return Status::Fail("JACK: the port " + FTarget + " is no longer connected");
        return Status::Ok();
    }

    // An event the server's buffer did not take (the callback dropped it and told us so);
    // reported once, by the next call.
    Status Refused()
    {
        if (const uint32_t n = FPort.refused.exchange(0, std::memory_order_relaxed); n != 0)
            return Status::Fail("JACK: the server did not take a MIDI event of " + std::to_string(n) + " bytes");
        return Status::Ok();
    }

    // The frame at which a new message starts (see JackPacingClock), never before what is
    // queued already.
    jack_nframes_t MessageDue()
    {
        jack_client_t* c = FClient->Handle();
        jack_nframes_t soonest = jack_frame_time(c) + jack_get_buffer_size(c);
        if (FLastDueSet)
            soonest = LaterFrame(soonest, FLastDue);
        return FPacing.Start(
            soonest, jack_get_time(), jack_get_sample_rate(c), [c](jack_time_t us) { return jack_time_to_frames(c, us); },
            [c](jack_nframes_t frame) { return jack_frames_to_time(c, frame); });
    }

    // Puts one event into the ring, waiting for room; `id` gets its record number. A failure
    // drops what is queued.
    Status Queue(const uint8_t* bytes, size_t count, jack_nframes_t due, uint64_t* id)
    {
        if (count > kOutRing - 1 - sizeof(JackOutRecord))
            return Status::Fail("JACK: a message of " + std::to_string(count) + " bytes is too long for this port");
        const JackOutRecord r{static_cast<uint32_t>(count), due};
        const size_t need = sizeof r + count;
        while (jack_ringbuffer_write_space(FPort.ring) < need) {
            if (Status s = Check(); !s.ok()) {
                Drop();
                return s;
            }
            if (!WaitProgress()) {
                Drop();
                return Status::Fail(kStalled);
            }
        }
        FPort.written.load(std::memory_order_acquire);  // the room the callback freed is ours again
        jack_ringbuffer_write(FPort.ring, reinterpret_cast<const char*>(&r), sizeof r);
        jack_ringbuffer_write(FPort.ring, reinterpret_cast<const char*>(bytes), count);
        const uint64_t n = FPort.queued.fetch_add(1, std::memory_order_release) + 1;
        if (id != nullptr)
            *id = n;
        FLastDue = due;
        FLastDueSet = true;
        return Status::Ok();
    }

    // Waits until the callback has taken records, which it does when they are due; a long
    // message can keep the ring full for many seconds. False only when no process cycle at
    // all ran for kStallMargin (counted from the last one, or from the call when that was
    // before, as after a server that resumed): the server has stopped cycling, however long
    // the wait for the records' due time would still be.
    bool WaitProgress()
    {
        const auto called = std::chrono::steady_clock::now();
        for (;;) {
            const auto left = std::max(FClient->LastCycle(), called) + kStallMargin - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                FStalled = true;
                FStallCycles = FClient->Cycles();
                return false;
            }
            if (WaitSemaphore(FPort.progress, std::chrono::ceil<std::chrono::milliseconds>(left)))
                return true;
        }
    }

    // Waits until the callback has written record `id` (or it was dropped with a failure
    // reported before). Ends early when the target goes, the server shuts down or stops
    // cycling; what is still queued is then dropped.
    Status WaitWritten(uint64_t id)
    {
        while (FPort.written.load(std::memory_order_acquire) < id && FPort.dropTo.load(std::memory_order_relaxed) < id) {
            if (Status s = Check(); !s.ok()) {
                Drop();
                return s;
            }
            if (Status s = Refused(); !s.ok()) {
                Drop();
                return s;
            }
            if (!WaitProgress()) {
                if (FPort.written.load(std::memory_order_acquire) >= id)
                    break;
                Drop();
                return Status::Fail(FClient->Down() ? kServerDown : kStalled);
            }
        }
        return Status::Ok();
    }

    // Has the callback drop everything queued so far instead of writing it, from its next
    // cycle on (a server that has stopped runs none until it resumes: the drop holds then).
    // A cycle already under way may still write what it took before this.
    void Drop() { FPort.dropTo.store(FPort.queued.load(std::memory_order_relaxed), std::memory_order_release); }

    std::shared_ptr<JackClient> FClient;
    std::string FTarget;
    bool FRestarted;  // the client is one opened after the server the ports were listed on had gone
    JackOutPort FPort;
    bool FAttached = false;
    jack_nframes_t FLastDue = 0;
    bool FLastDueSet = false;
    JackPacingClock FPacing;
    bool FStalled = false;      // a wait found the server not cycling ...
    uint64_t FStallCycles = 0;  // ... when it had run this many cycles
};

// ---- input -----------------------------------------------------------------------

class JackInput final : public InputConnection {
public:
    JackInput(std::shared_ptr<JackClient> client, std::string source, InputSink& sink, bool restarted)
        : FClient(std::move(client)), FSource(std::move(source)), FRestarted(restarted), FSink(sink), FParser(sink)
    {
    }
    ~JackInput() override { Release(); }

    Status Open()
    {
        FPort.ring = NewRing(kInRing);
        if (FPort.ring == nullptr)
            return Status::Code(MMSYSERR_NOMEM);
        FEvent.resize(kInRing);
        jack_client_t* c = FClient->Handle();
        std::lock_guard lock(FClient->Mutex());
        const std::string name = "in-" + std::to_string(FClient->NextPortNumber());
        FPort.port = jack_port_register(c, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (FPort.port == nullptr)
            return Status::Fail("JACK: cannot register an input port");
        FReader = std::thread([this] { Read(); });
        if (!FClient->Attach(&FPort))
            return Status::Fail("JACK: too many ports are open");
        FAttached = true;
        const int r = jack_connect(c, FSource.c_str(), jack_port_name(FPort.port));
        if (r != 0 && r != EEXIST) {
            if (jack_port_by_name(c, FSource.c_str()) == nullptr)
                return Status::Fail(Missing(FSource, FRestarted));
            return Status::Fail("JACK: cannot connect from " + FSource);
        }
        // What is sent before the server has made the connection never reaches us.
        if (!FClient->WaitConnected(FPort.port, FSource, 2s)) {
            if (FClient->Down())
                return Status::Fail(kServerDown);
            return Status::Fail("JACK: cannot connect from " + FSource);
        }
        FConnected.store(true, std::memory_order_release);
        return Status::Ok();
    }

    Status Start() override
    {
        if (FClient->Down())
            return Status::Fail(kServerDown);
        std::lock_guard lock(FDeliver);
        FStarted = true;
        FPort.started.store(true, std::memory_order_release);
        return Status::Ok();
    }

    Status Stop() override
    {
        FPort.started.store(false, std::memory_order_release);
        std::lock_guard lock(FDeliver);  // waits for a delivery under way
        FStarted = false;
        FParser.Reset();
        return Status::Ok();
    }

    Status Close() override
    {
        Stop();
        Release();
        return Status::Ok();
    }

private:
    void Release()
    {
        if (FAttached) {
            FClient->Detach(&FPort);
            FAttached = false;
        }
        if (FReader.joinable()) {
            FQuit = true;
            sem_post(&FPort.arrived);
            FReader.join();
        }
        if (FPort.port != nullptr) {
            std::lock_guard lock(FClient->Mutex());
            if (!FClient->Down())
                jack_port_unregister(FClient->Handle(), FPort.port);
            FPort.port = nullptr;
        }
    }

    void Read()
    {
        bool downReported = false;
        bool lostReported = false;
        uint64_t lossesSeen = 0;
        for (;;) {
            while (sem_wait(&FPort.arrived) != 0 && errno == EINTR) {
            }
            if (FQuit)
                return;
            std::lock_guard lock(FDeliver);
            if (const uint64_t lost = FPort.dropped.exchange(0); lost > 0 && FStarted) {
                FParser.Reset();
                FSink.InputError("JACK: " + std::to_string(lost) + " MIDI events were lost: input came in too fast");
            }
            // Only records the callback has counted are whole.
            const uint64_t copied = FPort.copied.load(std::memory_order_acquire);
            uint64_t taken = FPort.taken.load(std::memory_order_relaxed);
            for (; taken < copied; ++taken) {
                JackInRecord r{};
                jack_ringbuffer_read(FPort.ring, reinterpret_cast<char*>(&r), sizeof r);
                jack_ringbuffer_read(FPort.ring, reinterpret_cast<char*>(FEvent.data()), r.size);
                if (FStarted)
                    FParser.Event(FEvent.data(), r.size);
            }
            FPort.taken.store(taken, std::memory_order_release);
            if (FClient->Down() && !downReported) {
                downReported = true;
                if (FStarted)
                    FSink.InputError(kServerDown);
            }
            // A port went or a connection was removed somewhere: when it was our source's,
            // nothing more comes from there (JACK disconnects a client's ports before it
            // removes them, so the two are one case here).
            if (const uint64_t losses = FClient->GraphLosses(); losses != lossesSeen && !lostReported) {
                lossesSeen = losses;
                if (FConnected.load(std::memory_order_acquire) && FStarted && !FClient->Down() &&
                    !jack_port_connected_to(FPort.port, FSource.c_str())) {
                    lostReported = true;
                    FSink.InputError("JACK: the port " + FSource + " is no longer connected");
                }
            }
        }
    }

    std::shared_ptr<JackClient> FClient;
    std::string FSource;
    bool FRestarted;  // as for an output
    InputSink& FSink;
    JackEventParser FParser;  // used under FDeliver
    JackInPort FPort;
    bool FAttached = false;
    std::vector<uint8_t> FEvent;  // the reader's copy of one event
    std::mutex FDeliver;          // held while the reader calls the sink
    bool FStarted = false;
    std::atomic<bool> FConnected{false};  // our port is connected from the source (Open)
    std::atomic<bool> FQuit{false};
    std::thread FReader;
};

// ---- the backend -----------------------------------------------------------------

class JackBackend final : public Backend {
public:
    explicit JackBackend(std::shared_ptr<JackClient> client) : FClient(std::move(client)) {}

    std::string Name() const override { return "JACK"; }
    std::vector<PortInfo> OutputPorts() override { return Ports(JackPortIsInput); }
    std::vector<PortInfo> InputPorts() override { return Ports(JackPortIsOutput); }

    Status OpenOutput(const PortInfo& port, std::unique_ptr<OutputConnection>& out) override
    {
        std::shared_ptr<JackClient> client;
        bool restarted = false;
        if (Status s = ClientForOpen(client, restarted); !s.ok())
            return s;
        auto c = std::make_unique<JackOutput>(client, port.address, restarted);
        if (Status s = c->Open(); !s.ok())
            return s;
        out = std::move(c);
        return Status::Ok();
    }

    Status OpenInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputConnection>& out) override
    {
        std::shared_ptr<JackClient> client;
        bool restarted = false;
        if (Status s = ClientForOpen(client, restarted); !s.ok())
            return s;
        auto c = std::make_unique<JackInput>(client, port.address, sink, restarted);
        if (Status s = c->Open(); !s.ok())
            return s;
        out = std::move(c);
        return Status::Ok();
    }

private:
    // The client while its server runs; null after a shutdown (nothing is listed then).
    std::shared_ptr<JackClient> Client()
    {
        std::lock_guard lock(FMutex);
        return FClient->Down() ? nullptr : FClient;
    }

    // The client for an open. After the server has shut down, a new client on the server that
    // answers now (a restarted one): the ports listed before are found there again by name.
    // The dead client is kept (see JackClient::Open).
    Status ClientForOpen(std::shared_ptr<JackClient>& client, bool& restarted)
    {
        std::lock_guard lock(FMutex);
        if (FClient->Down()) {
            JackOpenResult result{};
            auto fresh = JackClient::Open(&result);
            if (fresh == nullptr)
                return Status::Fail(result == JackOpenResult::NoAnswer
                                        ? "JACK: the server has shut down and the one there now does not answer"
                                        : "JACK: the server has shut down and none answers now");
            FClient = std::move(fresh);
            FRestarted = true;
        }
        client = FClient;
        restarted = FRestarted;
        return Status::Ok();
    }

    // Other clients' MIDI ports with these flags, in the server's order.
    std::vector<PortInfo> Ports(unsigned long flags)
    {
        std::vector<PortInfo> ports;
        auto client = Client();
        if (client == nullptr)
            return ports;
        jack_client_t* c = client->Handle();
        const char** names = jack_get_ports(c, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (names == nullptr)
            return ports;
        for (const char** n = names; *n != nullptr; ++n) {
            jack_port_t* p = jack_port_by_name(c, *n);
            if (p == nullptr || jack_port_is_mine(c, p))
                continue;
            ports.push_back({*n, *n, *n});
        }
        jack_free(names);
        return ports;
    }

    std::mutex FMutex;
    std::shared_ptr<JackClient> FClient;  // never null; replaced after a shutdown (ClientForOpen)
    bool FRestarted = false;
};

}  // namespace

std::shared_ptr<Backend> CreateJackBackend()
{
    JackOpenResult result{};
    auto client = JackClient::Open(&result);
    if (result == JackOpenResult::NoAnswer)
        std::fprintf(stderr, "JACK: the server does not answer (it may be stopped or hung): its ports are not listed\n");
    if (client == nullptr)
        return nullptr;
    return std::make_shared<JackBackend>(std::move(client));
}

}  // namespace mmsys

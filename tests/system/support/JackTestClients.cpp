#include "JackTestClients.h"

#include "JackBudget.h"
#include "JackOpenLock.h"
#include "JackServer.h"
#include "JackTsan.h"
#include "Semaphore.h"

#include <jack/midiport.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

namespace patchloft::test {

namespace {

struct RingHeader {
    uint32_t size;
    uint32_t sysexPiece;
    int64_t timeUs;
    jack_nframes_t frame;
};

// Marks the client's server as gone. Both callbacks are set: jackd2 calls both, PipeWire's
// libjack only jack_on_shutdown's.
void MarkGone(jack_status_t, const char*, void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }
void MarkGonePlain(void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }

// Closes a client. One whose server has gone is left as it is, as the backend leaves its own:
// libjack's close of it can crash once another client of the process has tried to open on no
// server (seen with jackd2), and there is no server left to tell.
void CloseClient(jack_client_t* c, const std::atomic<bool>& gone)
{
    if (gone.load())
        return;
    jack_deactivate(c);
    jack_client_close(c);
}

jack_client_t* OpenClient(const std::string& name)
{
    QuietJack();
    jack_status_t status{};
    jack_client_t* c = nullptr;
    {
        mmsys::JackOpenLock lock;
        c = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    }
    if (c == nullptr) {
        std::ostringstream s;
        s << "JACK client \"" << name << "\" could not be opened (status 0x" << std::hex << status << ")";
        throw std::runtime_error(s.str());
    }
    return c;
}

// A ring of `size` bytes locked in memory for a fixture client's callback; throws when there
// is no memory for it.
jack_ringbuffer_t* NewRing(size_t size, const char* owner)
{
    jack_ringbuffer_t* ring = jack_ringbuffer_create(size);
    if (ring == nullptr)
        throw std::runtime_error(std::string("no memory for the ") + owner + "'s ring");
    jack_ringbuffer_mlock(ring);
    return ring;
}

// Opens the client `name` with one MIDI port `portName`, runs `process` in its cycles, has
// `gone` set when the server shuts down, and activates it. `client` and `port` are set as they
// are made, so that after a failure (thrown with a text about the `owner`) the owner's Close
// closes what was opened.
void OpenWithPort(const std::string& name, const char* owner, const char* portName, unsigned long flags,
                  JackProcessCallback process, void* arg, std::atomic<bool>& gone, jack_client_t*& client,
                  jack_port_t*& port)
{
    client = OpenClient(name);
    port = jack_port_register(client, portName, JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (port == nullptr)
        throw std::runtime_error(std::string("JACK refused the ") + owner + "'s port");
    jack_set_process_callback(client, process, arg);
    jack_on_info_shutdown(client, &MarkGone, &gone);
    jack_on_shutdown(client, &MarkGonePlain, &gone);
    if (jack_activate(client) != 0)
        throw std::runtime_error(std::string("JACK refused to activate the ") + owner);
}

}  // namespace

std::vector<std::vector<uint8_t>> BytesOf(const std::vector<JackMessage>& messages)
{
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& m : messages)
        bytes.push_back(m.bytes);
    return bytes;
}

// ---- JackTestReceiver ------------------------------------------------------------

JackTestReceiver::JackTestReceiver(const std::string& clientName, bool answerPort, const std::string& portName)
    : FName(clientName), FPortName(portName)
{
    FRing = NewRing(8u << 20, "receiver");
    sem_init(&FWake, 0, 0);
    try {
        FThread = std::thread([this] { Drain(); });
        OpenWithPort(clientName, "receiver", FPortName.c_str(), JackPortIsInput, &JackTestReceiver::Process, this, FServerGone,
                     FClient, FPort);
        if (answerPort) {
            FAnswers.reset(new JackTestSender(FClient, FName, 512));
            FAnswering.store(FAnswers.get(), std::memory_order_release);
        }
    } catch (...) {
        Close();
        throw;
    }
}

JackTestReceiver::~JackTestReceiver()
{
    Close();
    sem_destroy(&FWake);
    jack_ringbuffer_free(FRing);
}

void JackTestReceiver::Close()
{
    if (FClient != nullptr) {
        CloseClient(FClient, FServerGone);  // no cycle runs after it, so the answers' port can go
        FClient = nullptr;
        FPort = nullptr;
        FAnswering.store(nullptr);
        FAnswers.reset();
    }
    if (FThread.joinable()) {
        FQuit = true;
        sem_post(&FWake);
        FThread.join();
    }
}

std::string JackTestReceiver::PortName() const { return FName + ":" + FPortName; }

void JackTestReceiver::ConnectFrom(const std::string& source) { ConnectJackPorts(source, PortName()); }

int JackTestReceiver::Process(jack_nframes_t nframes, void* arg)
{
    auto* self = static_cast<JackTestReceiver*>(arg);
    void* buf = jack_port_get_buffer(self->FPort, nframes);
    mmsys::PortBufferBegin(buf);
    const uint32_t n = jack_midi_get_event_count(buf);
    const jack_nframes_t first = jack_last_frame_time(self->FClient);
    self->FTaken.load(std::memory_order_acquire);  // the room the drain freed is ours again
    uint64_t records = 0;
    for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) != 0)
            continue;
        const size_t need = sizeof(RingHeader) + ev.size;
        if (ev.size > kMaxEvent || jack_ringbuffer_write_space(self->FRing) < need) {
            self->FLost.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const RingHeader h{static_cast<uint32_t>(ev.size), 0,
                           static_cast<int64_t>(jack_frames_to_time(self->FClient, first + ev.time)), first + ev.time};
        jack_ringbuffer_write(self->FRing, reinterpret_cast<const char*>(&h), sizeof h);
        jack_ringbuffer_write(self->FRing, reinterpret_cast<const char*>(ev.buffer), ev.size);
        ++records;
    }
    mmsys::PortBufferEnd(buf);
    if (records > 0) {
        self->FCopied.fetch_add(records, std::memory_order_release);
        sem_post(&self->FWake);  // a futex wake: no lock, no allocation
    }
    if (JackTestSender* answers = self->FAnswering.load(std::memory_order_acquire))
        JackTestSender::Process(nframes, answers);
    return 0;
}

void JackTestReceiver::Drain()
{
    std::vector<uint8_t> bytes;
    for (;;) {
        while (sem_wait(&FWake) != 0 && errno == EINTR) {
        }
        // Only events the callback has counted are whole.
        const uint64_t copied = FCopied.load(std::memory_order_acquire);
        uint64_t taken = FTaken.load(std::memory_order_relaxed);
        for (; taken < copied; ++taken) {
            RingHeader h{};
            jack_ringbuffer_read(FRing, reinterpret_cast<char*>(&h), sizeof h);
            bytes.resize(h.size);
            jack_ringbuffer_read(FRing, reinterpret_cast<char*>(bytes.data()), h.size);
            std::lock_guard lock(FMutex);
            Add(JackEvent{bytes, h.timeUs, h.frame});
        }
        FTaken.store(taken, std::memory_order_release);
        FChanged.notify_all();
        if (FQuit)
            return;
    }
}

void JackTestReceiver::Add(JackEvent ev)
{
    FEvents.push_back(ev);
    const auto& b = ev.bytes;
    if (b.empty())
        return;
    if (b.size() == 1 && b[0] >= 0xF8) {  // real-time byte, also inside a SysEx
        FMessages.push_back(JackMessage{b, ev.timeUs, ev.timeUs, ev.frame, 1, true});
        return;
    }
    if (b[0] == 0xF0) {
        if (FInSysEx) {
            FOpen.complete = false;
            FMessages.push_back(FOpen);
        }
        FOpen = JackMessage{{}, ev.timeUs, ev.timeUs, ev.frame, 0, true};
        FInSysEx = true;
    } else if (!FInSysEx) {
        if (b[0] < 0x80 || b[0] == 0xF7) {  // bytes of a SysEx whose start we never saw
            FMessages.push_back(JackMessage{b, ev.timeUs, ev.timeUs, ev.frame, 1, false});
            return;
        }
        FMessages.push_back(JackMessage{b, ev.timeUs, ev.timeUs, ev.frame, 1, true});
        return;
    }
    FOpen.bytes.insert(FOpen.bytes.end(), b.begin(), b.end());
    FOpen.endUs = ev.timeUs;
    ++FOpen.pieces;
    if (b.back() == 0xF7) {
        FMessages.push_back(std::move(FOpen));
        FOpen = {};
        FInSysEx = false;
    }
}

std::vector<JackMessage> JackTestReceiver::Messages() const
{
    std::lock_guard lock(FMutex);
    return FMessages;
}

std::vector<JackEvent> JackTestReceiver::Events() const
{
    std::lock_guard lock(FMutex);
    return FEvents;
}

bool JackTestReceiver::WaitFor(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FMessages.size() >= count; });
}

void JackTestReceiver::Clear()
{
    std::lock_guard lock(FMutex);
    FEvents.clear();
    FMessages.clear();
    FOpen = {};
    FInSysEx = false;
}

// ---- JackTestSender --------------------------------------------------------------

JackTestSender::JackTestSender(const std::string& clientName, size_t pieceSize)
    : FName(clientName), FPieceSize(pieceSize == 0 ? 1 : std::min(pieceSize, kMaxPiece))
{
    FRing = NewRing(1u << 20, "sender");
    sem_init(&FTaken, 0, 0);
    try {
        OpenWithPort(clientName, "sender", "out", JackPortIsOutput, &JackTestSender::Process, this, FServerGone,
                     FClient, FPort);
    } catch (...) {
        Close();
        throw;
    }
}

JackTestSender::JackTestSender(jack_client_t* host, const std::string& hostName, size_t pieceSize)
    : FName(hostName), FPieceSize(pieceSize == 0 ? 1 : std::min(pieceSize, kMaxPiece)), FHosted(true)
{
    FRing = NewRing(1u << 20, "sender");
    sem_init(&FTaken, 0, 0);
    FPort = jack_port_register(host, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (FPort == nullptr) {
        sem_destroy(&FTaken);
        jack_ringbuffer_free(FRing);
        throw std::runtime_error("JACK refused the receiver's answer port");
    }
}

JackTestSender::~JackTestSender()
{
    Close();
    sem_destroy(&FTaken);
    jack_ringbuffer_free(FRing);
}

void JackTestSender::Close()
{
    if (FClient != nullptr) {
        CloseClient(FClient, FServerGone);
        FClient = nullptr;
        FPort = nullptr;
    }
}

std::string JackTestSender::PortName() const { return FName + ":out"; }

void JackTestSender::ConnectTo(const std::string& destination) { ConnectJackPorts(PortName(), destination); }

void JackTestSender::Send(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return;
    if (bytes[0] != 0xF0 || bytes.size() <= FPieceSize) {
        Push(bytes.data(), bytes.size(), bytes[0] == 0xF0);
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += FPieceSize)
        Push(bytes.data() + at, std::min(FPieceSize, bytes.size() - at), true);
}

void JackTestSender::Push(const uint8_t* bytes, size_t count, bool sysexPiece)
{
    if (FClient == nullptr && !FHosted)
        throw std::runtime_error("the sender is closed");
    const size_t need = sizeof(RingHeader) + count;
    const timespec deadline = MonotonicIn(std::chrono::seconds(10));
    while (jack_ringbuffer_write_space(FRing) < need) {
        if (!WaitUntil(FTaken, deadline))
            throw std::runtime_error("the sender's queue stayed full for 10 s");
    }
    FWritten.load(std::memory_order_acquire);  // the room the callback freed is ours again
    const RingHeader h{static_cast<uint32_t>(count), sysexPiece ? 1u : 0u, 0, 0};
    // The bytes first, the header last would need two rings; the callback only takes a
    // record when all of it is there (it checks the read space against the header's size).
    jack_ringbuffer_write(FRing, reinterpret_cast<const char*>(&h), sizeof h);
    jack_ringbuffer_write(FRing, reinterpret_cast<const char*>(bytes), count);
    FQueued.fetch_add(1, std::memory_order_release);
}

bool JackTestSender::WaitSent(std::chrono::milliseconds timeout)
{
    const timespec deadline = MonotonicIn(timeout);
    while (FWritten.load(std::memory_order_acquire) < FQueued.load(std::memory_order_relaxed)) {
        if (!WaitUntil(FTaken, deadline))
            return FWritten.load() >= FQueued.load();
    }
    return true;
}

int JackTestSender::Process(jack_nframes_t nframes, void* arg)
{
    auto* self = static_cast<JackTestSender*>(arg);
    void* buf = jack_port_get_buffer(self->FPort, nframes);
    mmsys::PortBufferBegin(buf);
    jack_midi_clear_buffer(buf);
    bool pieceWritten = false;
    size_t taken = 0;
    // Within what both servers carry in a cycle, as the backend counts it.
    size_t left = mmsys::jackbudget::PerCycle(jack_midi_max_event_size(buf));
    // Records are counted in FQueued only once they are whole in the ring.
    while (self->FWritten.load(std::memory_order_relaxed) + taken < self->FQueued.load(std::memory_order_acquire)) {
        RingHeader h{};
        if (jack_ringbuffer_peek(self->FRing, reinterpret_cast<char*>(&h), sizeof h) != sizeof h)
            break;
        if (h.sysexPiece != 0 && pieceWritten)
            break;  // one SysEx piece per cycle
        const size_t cost = mmsys::jackbudget::Cost(h.size);
        if (cost > left || jack_midi_max_event_size(buf) < h.size)
            break;  // the rest goes next cycle
        jack_midi_data_t* dest = jack_midi_event_reserve(buf, 0, h.size);
        if (dest == nullptr)
            break;
        left -= cost;
        jack_ringbuffer_read_advance(self->FRing, sizeof h);
        jack_ringbuffer_read(self->FRing, reinterpret_cast<char*>(dest), h.size);
        pieceWritten = pieceWritten || h.sysexPiece != 0;
        ++taken;
    }
    mmsys::PortBufferEnd(buf);
    if (taken > 0) {
        self->FWritten.fetch_add(taken, std::memory_order_release);
        sem_post(&self->FTaken);
    }
    return 0;
}

// ---- connections -----------------------------------------------------------------

void ConnectJackPorts(const std::string& source, const std::string& destination)
{
    jack_client_t* c = OpenClient(UniqueClientName("patchloft-connect"));
    const int r = jack_connect(c, source.c_str(), destination.c_str());
    jack_client_close(c);
    if (r != 0 && r != EEXIST)
        throw std::runtime_error("JACK refused to connect " + source + " to " + destination);
}

void DisconnectJackPorts(const std::string& source, const std::string& destination)
{
    jack_client_t* c = OpenClient(UniqueClientName("patchloft-connect"));
    const int r = jack_disconnect(c, source.c_str(), destination.c_str());
    jack_client_close(c);
    if (r != 0)
        throw std::runtime_error("JACK refused to disconnect " + source + " from " + destination);
}

std::vector<std::string> JackConnections(const std::string& port)
{
    std::vector<std::string> out;
    jack_client_t* c = OpenClient(UniqueClientName("patchloft-query"));
    if (jack_port_t* p = jack_port_by_name(c, port.c_str())) {
        if (const char** names = jack_port_get_all_connections(c, p)) {
            for (const char** n = names; *n != nullptr; ++n)
                out.emplace_back(*n);
            jack_free(names);
        }
    }
    jack_client_close(c);
    return out;
}

}  // namespace patchloft::test

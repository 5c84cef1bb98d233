#include "JackClient.h"
#include "JackConnection.h"
#include "JackOpenLock.h"
#include "JackOwnClients.h"

#include "JackTsan.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mmsys {

namespace {

void Silent(const char*) {}

template <typename P>
bool Put(std::array<std::atomic<P*>, JackClient::kMaxPorts>& table, P* port)
{
    for (auto& slot : table) {
        P* expected = nullptr;
        if (slot.compare_exchange_strong(expected, port))
            return true;
    }
    return false;
}

template <typename P>
void Take(std::array<std::atomic<P*>, JackClient::kMaxPorts>& table, P* port)
{
    for (auto& slot : table) {
        P* expected = port;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}

}  // namespace

JackOutPort::~JackOutPort()
{
    sem_destroy(&progress);
    if (ring != nullptr)
        jack_ringbuffer_free(ring);
}

JackInPort::~JackInPort()
{
    sem_destroy(&arrived);
    if (ring != nullptr)
        jack_ringbuffer_free(ring);
}

timespec MonotonicIn(std::chrono::milliseconds ms)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ns = static_cast<long long>(ts.tv_nsec) + static_cast<long long>(ms.count() % 1000) * 1000000LL;
    ts.tv_sec += static_cast<time_t>(ms.count() / 1000 + ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return ts;
}

bool WaitSemaphoreUntil(sem_t& sem, const timespec& deadline)
{
    for (;;) {
        if (sem_clockwait(&sem, CLOCK_MONOTONIC, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool WaitSemaphore(sem_t& sem, std::chrono::milliseconds timeout) { return WaitSemaphoreUntil(sem, MonotonicIn(timeout)); }

namespace {

// True while an open that was given up on is still inside jack_client_open.
std::atomic<bool> gOpenPending{false};

// jack_client_open of our client ("Patchloft-<pid>", JackOwnClients.h) on a thread of its own,
// waited for at most `wait`. Null when it failed (`answered` true) or did not return in time
// (`answered` false).
jack_client_t* OpenWithin(std::chrono::milliseconds wait, bool& answered)
{
    answered = false;
    if (gOpenPending.exchange(true))
        return nullptr;  // the last one is still stuck: this one would wait behind it in libjack
    struct Opening {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        bool abandoned = false;
        jack_client_t* client = nullptr;
    };
    auto o = std::make_shared<Opening>();
    try {
        std::thread([o] {
            jack_status_t status{};
            jack_client_t* c = jack_client_open(OwnClientName().c_str(), JackNoStartServer, &status);
            std::unique_lock lock(o->mutex);
            o->ended = true;
            if (o->abandoned) {
                lock.unlock();
                // Nobody takes this client any more; the server answered after all, so it
                // can be told (the lock libjack holds for the open is free again).
                if (c != nullptr)
                    jack_client_close(c);
                gOpenPending.store(false);
                return;
            }
            o->client = c;
            gOpenPending.store(false);
            o->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        gOpenPending.store(false);
        answered = true;
        return nullptr;
    }
    std::unique_lock lock(o->mutex);
    if (!o->changed.wait_for(lock, wait, [&] { return o->ended; })) {
        o->abandoned = true;
        return nullptr;
    }
    answered = true;
    return o->client;
}

}  // namespace

std::shared_ptr<JackClient> JackClient::Open(JackOpenResult* result, std::shared_ptr<WatcherList> watchers)
{
    // libjack prints every failed attempt to reach a server; an absent server is normal here.
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
    jack_client_t* c = nullptr;
    bool answered = false;
    {
        // An open still stuck when the wait ends goes on without the lock.
        JackOpenLock lock;
        c = OpenWithin(kOpenWait, answered);
    }
    if (result != nullptr)
        *result = c != nullptr ? JackOpenResult::Opened : answered ? JackOpenResult::NoServer : JackOpenResult::NoAnswer;
    if (c == nullptr)
        return nullptr;
    std::shared_ptr<JackClient> client(new JackClient, [](JackClient* done) {
        // Closed within a bound: a server stopped now would hold the end of the program.
        if (!done->Down() && !gOpenPending.load() && done->Call([c = done->FClient] {
                jack_deactivate(c);
                return jack_client_close(c);
            })) {
            done->FClient = nullptr;
            delete done;
            return;
        }
        // After the server has gone, libjack's jack_client_close can block for good on a lock
        // of its own (seen at program exit after a server shutdown), and libjack's thread still
        // has this object as its callbacks' argument. There is no server left to tell: the
        // dead client is kept as it is for the rest of the process. So is one while an open
        // that was given up on is still inside libjack: closing waits for that open to end.
        static std::mutex keptMutex;
        static auto* kept = new std::vector<JackClient*>;
        std::lock_guard lock(keptMutex);
        kept->push_back(done);
    });
    client->FClient = c;
    client->FWatchers = watchers != nullptr ? std::move(watchers) : std::make_shared<WatcherList>();
    client->FLastCycle.store(std::chrono::steady_clock::now().time_since_epoch().count());
    sem_init(&client->FCycleDone, 0, 0);
    sem_init(&client->FDownDone, 0, 0);
    sem_init(&client->FDownNotice, 0, 0);
    jack_set_process_callback(c, &JackClient::Process, client.get());
    // jackd2 calls both, PipeWire's libjack only jack_on_shutdown's.
    jack_on_info_shutdown(c, &JackClient::Shutdown, client.get());
    jack_on_shutdown(c, &JackClient::ShutdownPlain, client.get());
    jack_set_port_registration_callback(c, &JackClient::PortRegistered, client.get());
    jack_set_port_connect_callback(c, &JackClient::PortConnected, client.get());
    jack_set_port_rename_callback(c, &JackClient::PortRenamed, client.get());
    return client;
}

bool JackClient::Activate()
{
    std::lock_guard lock(FActivateMutex);
    // Within a bound, as every request: a server stopped now would hold the open for good.
    if (!FActive && !Down()) {
        const auto r = Call([c = FClient] { return jack_activate(c); });
        if (!r || *r != 0)
            return false;
        FLastCycle.store(std::chrono::steady_clock::now().time_since_epoch().count());
        FActive = true;
    }
    return FActive;
}

JackClient::~JackClient()
{
    // The client itself is closed by the deleter Open gives (within a bound), or kept.
    if (FClient != nullptr)
        jack_client_close(FClient);
    sem_destroy(&FCycleDone);
    sem_destroy(&FDownDone);
    sem_destroy(&FDownNotice);
}

bool JackClient::Attach(JackOutPort* port) { return Put(FOuts, port); }
bool JackClient::Attach(JackInPort* port) { return Put(FIns, port); }

template <typename P>
static void DetachFrom(JackClient& client, std::array<std::atomic<P*>, JackClient::kMaxPorts>& table, P* port,
                       std::atomic<bool>& downEntered, std::atomic<bool>& downLeft, sem_t& downDone)
{
    Take(table, port);
    client.SyncWithProcess();
    // No cycle under way now: every later one finds the slot empty. A server that stopped
    // (SIGSTOP) runs none, so this is also what keeps a close from waiting for it.
    if (!downEntered.load() && !client.CycleUnderWay())
        return;
    if (!downEntered.load() && client.WaitCycle(std::chrono::seconds(2)))
        return;
    // The server is going or stalled: make sure the shutdown callback is done with the port.
    if (downEntered.load() && !downLeft.load()) {
        WaitSemaphore(downDone, std::chrono::seconds(2));
        sem_post(&downDone);  // for the next one who waits
    }
}

void JackClient::Detach(JackOutPort* port)
{
    DetachFrom(*this, FOuts, port, FDownEntered, FDownLeft, FDownDone);
    std::lock_guard lock(FNotifyMutex);  // a notification under way is done with the port
}
void JackClient::Detach(JackInPort* port)
{
    DetachFrom(*this, FIns, port, FDownEntered, FDownLeft, FDownDone);
    std::lock_guard lock(FNotifyMutex);  // as for an output port
}

bool JackClient::WaitConnected(jack_port_t* ours, const std::string& other, std::chrono::milliseconds timeout)
{
    // libjack is asked outside our lock: its notification thread may hold its own lock while
    // it waits for ours in PortConnected.
    //
    // The notice of a connection is no proof that our side shows it: jackd sends it when the
    // connection is made in its next graph, which clients read only from the cycle that takes
    // that graph over. So besides each notice, the graph is looked at again every few
    // milliseconds until the bound.
    constexpr auto kLookAgain = std::chrono::milliseconds(5);
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard lock(FConnectMutex);
            seen = FConnectsMade;
        }
        if (jack_port_connected_to(ours, other.c_str()))
            return !Down();
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || Down())
            return false;
        std::unique_lock lock(FConnectMutex);
        FConnectChanged.wait_until(lock, std::min(until, now + kLookAgain),
                                   [&] { return FConnectsMade != seen || Down(); });
    }
}

bool JackClient::WaitCycle(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(FCycleMutex);
    FCycleWaiters.fetch_add(1);
    const uint64_t from = FCycles.load();
    const auto until = std::chrono::steady_clock::now() + timeout;
    bool ok = true;
    // Two ends of cycles from now: the one under way (if any) and a whole one after it.
    while (FCycles.load() < from + 2) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (Down() || left.count() <= 0 || !WaitSemaphore(FCycleDone, left)) {
            ok = false;
            break;
        }
    }
    FCycleWaiters.fetch_sub(1);
    return ok && !Down();
}

// ---- the real-time side ----------------------------------------------------------

void JackClient::WriteOut(JackOutPort& out, jack_nframes_t nframes, jack_nframes_t start)
{
    void* buf = jack_port_get_buffer(out.port, nframes);
    PortBufferBegin(buf);
    jack_midi_clear_buffer(buf);
    const size_t reported = jack_midi_max_event_size(buf);
    out.maxEvent.store(static_cast<uint32_t>(jackbudget::LargestEvent(reported)), std::memory_order_relaxed);
    size_t left = jackbudget::PerCycle(reported);
    const uint64_t queued = out.queued.load(std::memory_order_acquire);
    uint64_t done = out.written.load(std::memory_order_relaxed);
    const uint64_t before = done;
    const auto drop = [&](const JackOutRecord& r) { jack_ringbuffer_read_advance(out.ring, sizeof r + r.size); };
    // Records of a send that failed: nothing more of it goes out (loaded after `queued`,
    // which the sender raises only after it set this).
    for (const uint64_t dropTo = out.dropTo.load(std::memory_order_acquire); done < queued && done < dropTo; ++done) {
        JackOutRecord r{};
        if (jack_ringbuffer_peek(out.ring, reinterpret_cast<char*>(&r), sizeof r) != sizeof r)
            break;
        drop(r);
    }
    jack_nframes_t lastOffset = 0;
    bool first = true;  // nothing written in this cycle yet
    while (done < queued) {
        JackOutRecord r{};
        if (jack_ringbuffer_peek(out.ring, reinterpret_cast<char*>(&r), sizeof r) != sizeof r)
            break;
        const jack_nframes_t at = out.spacing.Earliest(r.dueFrame, r.after);
        const int32_t ahead = static_cast<int32_t>(at - start);
        if (ahead >= static_cast<int32_t>(nframes))
            break;  // due in a later cycle; the records behind it are due later still
        jack_nframes_t offset = ahead < 0 ? 0 : static_cast<jack_nframes_t>(ahead);
        if (offset < lastOffset)
            offset = lastOffset;  // times in one buffer never go back
        const size_t cost = jackbudget::Cost(r.size);
        jack_midi_data_t* dest = nullptr;
        if (cost <= left && jack_midi_max_event_size(buf) >= r.size)
            dest = jack_midi_event_reserve(buf, offset, r.size);
        if (dest == nullptr) {
            if (!first)
                break;  // this cycle is full: the event goes in the next one
            // An empty buffer does not take it, now or later: the sender reports it.
            out.refused.store(r.size == 0 ? 1 : r.size, std::memory_order_relaxed);
            drop(r);
            ++done;
            continue;
        }
        jack_ringbuffer_read_advance(out.ring, sizeof r);
        jack_ringbuffer_read(out.ring, reinterpret_cast<char*>(dest), r.size);
        left -= cost;
        lastOffset = offset;
        first = false;
        out.spacing.Written(start + offset, r.startsMessage != 0);
        ++done;
    }
    PortBufferEnd(buf);
    if (done != before) {
        out.written.store(done, std::memory_order_release);
        sem_post(&out.progress);
    }
}

void JackClient::ReadIn(JackInPort& in, jack_nframes_t nframes)
{
    void* buf = jack_port_get_buffer(in.port, nframes);
    if (!in.started.load(std::memory_order_acquire))
        return;
    PortBufferBegin(buf);
    in.taken.load(std::memory_order_acquire);  // the room the reader freed is ours again
    const uint32_t count = jack_midi_get_event_count(buf);
    bool copied = false;
    uint64_t records = 0;
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) != 0)
            continue;
        if (jack_ringbuffer_write_space(in.ring) < sizeof(JackInRecord) + ev.size) {
            in.dropped.fetch_add(1, std::memory_order_relaxed);
            copied = true;  // the reader reports the loss
            continue;
        }
        const JackInRecord r{static_cast<uint32_t>(ev.size)};  // less than the ring's size
        jack_ringbuffer_write(in.ring, reinterpret_cast<const char*>(&r), sizeof r);
        jack_ringbuffer_write(in.ring, reinterpret_cast<const char*>(ev.buffer), ev.size);
        copied = true;
        ++records;
    }
    PortBufferEnd(buf);
    if (records > 0)
        in.copied.fetch_add(records, std::memory_order_release);
    if (copied)
        sem_post(&in.arrived);
}

int JackClient::Process(jack_nframes_t nframes, void* arg)
{
    auto* self = static_cast<JackClient*>(arg);
    self->FCyclesBegun.fetch_add(1);  // before the first look at the tables (see Detach)
    const jack_nframes_t start = jack_last_frame_time(self->FClient);
    for (auto& slot : self->FOuts) {
        if (JackOutPort* out = slot.load(std::memory_order_acquire))
            self->WriteOut(*out, nframes, start);
    }
    for (auto& slot : self->FIns) {
        if (JackInPort* in = slot.load(std::memory_order_acquire))
            self->ReadIn(*in, nframes);
    }
    // The steady clock is read through the vDSO: no system call, no lock.
    self->FLastCycle.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    self->FCycles.fetch_add(1);
    if (self->FCycleWaiters.load() > 0)
        sem_post(&self->FCycleDone);
    return 0;
}

// ---- notifications (JACK's non-real-time thread) -----------------------------------

void JackClient::GraphLost()
{
    std::lock_guard lock(FNotifyMutex);
    FGraphLosses.fetch_add(1, std::memory_order_release);
    WakePorts();
}

void JackClient::WakePorts()
{
    // Only atomics and sem_post: also called where a signal handler's rules hold (GoneDown).
    for (auto& slot : FOuts) {
        if (JackOutPort* out = slot.load())
            sem_post(&out->progress);
    }
    for (auto& slot : FIns) {
        if (JackInPort* in = slot.load())
            sem_post(&in->arrived);
    }
}

void JackClient::PortRegistered(jack_port_id_t, int registered, void* arg)
{
    auto* self = static_cast<JackClient*>(arg);
    if (registered == 0)
        self->GraphLost();
    self->FWatchers->Notify();
}

void JackClient::PortRenamed(jack_port_id_t, const char*, const char*, void* arg)
{
    static_cast<JackClient*>(arg)->FWatchers->Notify();
}

void JackClient::PortConnected(jack_port_id_t, jack_port_id_t, int connected, void* arg)
{
    auto* self = static_cast<JackClient*>(arg);
    if (connected == 0) {
        self->GraphLost();
        return;
    }
    {
        std::lock_guard lock(self->FConnectMutex);
        ++self->FConnectsMade;
    }
    self->FConnectChanged.notify_all();
}

void JackClient::Shutdown(jack_status_t, const char*, void* arg) { static_cast<JackClient*>(arg)->GoneDown(); }

void JackClient::ShutdownPlain(void* arg) { static_cast<JackClient*>(arg)->GoneDown(); }

const char* JackClient::DownText() const
{
    return GivenUp() ? kJackNoAnswer : kJackServerDown;
}

void JackClient::WaitDown()
{
    if (Down())
        return;
    while (sem_wait(&FDownNotice) != 0 && errno == EINTR) {
    }
}

void JackClient::GiveUp()
{
    if (FGivenUp.exchange(true))
        return;
    {
        std::lock_guard lock(FNotifyMutex);  // as a notification: Detach waits for it
        WakePorts();
    }
    sem_post(&FCycleDone);
    sem_post(&FDownNotice);
    {
        std::lock_guard lock(FConnectMutex);
    }
    FConnectChanged.notify_all();
}

void JackClient::GoneDown()
{
    // Runs on a thread of libjack's: only atomics and sem_post, as in a signal handler. The
    // first of the two callbacks does the work.
    if (FDownEntered.exchange(true))
        return;
    FDown.store(true, std::memory_order_release);
    WakePorts();
    sem_post(&FCycleDone);
    FDownLeft.store(true);
    sem_post(&FDownDone);
    sem_post(&FDownNotice);
}

}  // namespace mmsys

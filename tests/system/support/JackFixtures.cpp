#include "JackFixtures.h"

#include "JackClient.h"
#include "JackOpenLock.h"
#include "JackTsan.h"

#include <jack/midiport.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace patchloft::test {

namespace {

std::atomic<int> gCounter{0};

struct RingHeader {
    uint32_t size;
    uint32_t sysexPiece;
    int64_t timeUs;
};

void Silent(const char*) {}

void MarkGone(jack_status_t, const char*, void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }

// Closes a client; a client whose server has gone must not be deactivated first.
void CloseClient(jack_client_t* c, const std::atomic<bool>& gone)
{
    if (!gone.load())
        jack_deactivate(c);
    jack_client_close(c);
}

// libjack prints every failed connection attempt; the fixtures report failures themselves.
void QuietJack()
{
    static const bool once = [] {
        jack_set_error_function(Silent);
        jack_set_info_function(Silent);
        return true;
    }();
    (void)once;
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
    if (jack_activate(client) != 0)
        throw std::runtime_error(std::string("JACK refused to activate the ") + owner);
}

// Waits at most `timeout` for the process to end; true when it has (and is reaped).
bool WaitExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(timeout.count()));
        close(fd);
        if (r <= 0)
            return false;
    }
    int st = 0;
    return waitpid(pid, &st, fd >= 0 ? 0 : WNOHANG) == pid;
}

}  // namespace

std::string UniqueClientName(const std::string& prefix)
{
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(gCounter++);
}

std::vector<uint8_t> SysEx(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 31 + seed) & 0x7F);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

bool JackdInstalled()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/jackd").c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// ---- JackServer ----------------------------------------------------------------

JackServer::JackServer() : FName(UniqueClientName("patchloft"))
{
    const char* tmp = std::getenv("TMPDIR");
    FLogPath = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + FName + ".log";
}

JackServer::~JackServer()
{
    Stop();
    unlink(FLogPath.c_str());
}

namespace {

constexpr int kServerSlots = 6;

std::string SlotPath(int k) { return "/tmp/patchloft-jackd-slot-" + std::to_string(getuid()) + "-" + std::to_string(k) + ".lock"; }

// A slot for one server: the first that is free (its number goes to `slot`). Lock files
// cannot be waited on together, so when all are taken it tries again every 50 ms (a test
// waits here, nothing spins).
int TakeServerSlot(int& slot)
{
    for (;;) {
        for (int k = 0; k < kServerSlots; ++k) {
            const int fd = open(SlotPath(k).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                slot = k;
                return fd;
            }
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Removes the semaphores and sockets a killed server of this name left in /dev/shm (a
// server that ends normally removes its own). Only while holding the name's slot.
void RemoveLeftovers(const std::string& server)
{
    const std::string sems = "jack_sem." + std::to_string(getuid()) + "_" + server + "_";
    const std::string sockets = "jack_" + server + "_";
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr)
        return;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(sems, 0) == 0 || name.rfind(sockets, 0) == 0)
            unlink(("/dev/shm/" + name).c_str());
    }
    closedir(dir);
}

}  // namespace

::testing::AssertionResult JackServer::Start()
{
    if (Running())
        return ::testing::AssertionSuccess();
    if (FSlot < 0) {
        // The server is named after its slot: libjack keeps a table of 8 servers per user,
        // and a server that was killed leaves its entry there, taken back only by the next
        // server of the same name. Named by slot, a killed server's entry is the next one's.
        int slot = 0;
        FSlot = TakeServerSlot(slot);
        FName = "patchloft-slot-" + std::to_string(slot);
        RemoveLeftovers(FName);
    }
    // Servers started otherwise (by hand, by other programs) can still fill libjack's table:
    // try again for a while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        auto result = Launch();
        if (result || std::chrono::steady_clock::now() > until ||
            Output().find("Too many servers already active") == std::string::npos)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

::testing::AssertionResult JackServer::Launch()
{
    QuietJack();
    setenv("JACK_DEFAULT_SERVER", FName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const int log = open(FLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
        return ::testing::AssertionFailure() << "cannot create " << FLogPath << ": " << std::strerror(errno);
    const pid_t parent = getpid();
    const int slotFd = FSlot;
    // No client of ours opens while the server sets up libjack's shared store (see
    // JackOpenLock.h); the probes below run under the lock too.
    std::optional<mmsys::JackOpenLock> starting(std::in_place);
    const pid_t pid = fork();
    if (pid < 0) {
        close(log);
        return ::testing::AssertionFailure() << "fork failed: " << std::strerror(errno);
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        // jackd holds the slot as well: it is free again only once this server has ended,
        // also when the test process ends first.
        fcntl(slotFd, F_SETFD, 0);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        // Synchronous mode: a cycle waits for every client, so a client slowed down (by a
        // sanitizer, a loaded machine) delays the cycle instead of leaving stale port buffers
        // for the clients behind it to read twice.
        execlp("jackd", "jackd", "-S", "-n", FName.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(log);
    FPid = pid;

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (waitpid(FPid, &st, WNOHANG) == FPid) {
            FPid = -1;
            return ::testing::AssertionFailure() << "jackd ended at start:\n" << Output();
        }
        jack_status_t status{};
        jack_client_t* probe = jack_client_open(UniqueClientName("probe").c_str(), JackNoStartServer, &status);
        if (probe != nullptr) {
            jack_client_close(probe);
            return ::testing::AssertionSuccess();
        }
        // The server is not up yet; it has no descriptor to wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    starting.reset();
    Stop();
    return ::testing::AssertionFailure() << "jackd did not answer within 10 s:\n" << Output();
}

void JackServer::Pause()
{
    if (FPid > 0)
        kill(FPid, SIGSTOP);
}

void JackServer::Resume()
{
    if (FPid > 0)
        kill(FPid, SIGCONT);
}

void JackServer::Stop()
{
    if (FPid > 0) {
        // An ending server removes libjack's shared store: no client of ours opens meanwhile.
        mmsys::JackOpenLock ending;
        kill(FPid, SIGTERM);
        kill(FPid, SIGCONT);  // a paused server gets the SIGTERM only once it runs
        if (!WaitExit(FPid, std::chrono::seconds(5))) {
            kill(FPid, SIGKILL);
            int st = 0;
            waitpid(FPid, &st, 0);
        }
        FPid = -1;
    }
    if (FSlot >= 0) {
        close(FSlot);  // lets the next test's server start
        FSlot = -1;
    }
}

std::string JackServer::Output() const
{
    std::ifstream in(FLogPath);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void JackTest::SetUp()
{
    if (!JackdInstalled())
        GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(FServer.Start());
}

void JackTest::TearDown() { FServer.Stop(); }

// ---- JackTestReceiver ------------------------------------------------------------

JackTestReceiver::JackTestReceiver(const std::string& clientName) : FName(clientName)
{
    FRing = NewRing(8u << 20, "receiver");
    sem_init(&FWake, 0, 0);
    try {
        FThread = std::thread([this] { Drain(); });
        OpenWithPort(clientName, "receiver", "in", JackPortIsInput, &JackTestReceiver::Process, this, FServerGone,
                     FClient, FPort);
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
        CloseClient(FClient, FServerGone);
        FClient = nullptr;
        FPort = nullptr;
    }
    if (FThread.joinable()) {
        FQuit = true;
        sem_post(&FWake);
        FThread.join();
    }
}

std::string JackTestReceiver::PortName() const { return FName + ":in"; }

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
                           static_cast<int64_t>(jack_frames_to_time(self->FClient, first + ev.time))};
        jack_ringbuffer_write(self->FRing, reinterpret_cast<const char*>(&h), sizeof h);
        jack_ringbuffer_write(self->FRing, reinterpret_cast<const char*>(ev.buffer), ev.size);
        ++records;
    }
    mmsys::PortBufferEnd(buf);
    if (records > 0) {
        self->FCopied.fetch_add(records, std::memory_order_release);
        sem_post(&self->FWake);  // a futex wake: no lock, no allocation
    }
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
            Add(JackEvent{bytes, h.timeUs});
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
        FMessages.push_back(JackMessage{b, ev.timeUs, ev.timeUs, 1, true});
        return;
    }
    if (b[0] == 0xF0) {
        if (FInSysEx) {
            FOpen.complete = false;
            FMessages.push_back(FOpen);
        }
        FOpen = JackMessage{{}, ev.timeUs, ev.timeUs, 0, true};
        FInSysEx = true;
    } else if (!FInSysEx) {
        if (b[0] < 0x80 || b[0] == 0xF7) {  // bytes of a SysEx whose start we never saw
            FMessages.push_back(JackMessage{b, ev.timeUs, ev.timeUs, 1, false});
            return;
        }
        FMessages.push_back(JackMessage{b, ev.timeUs, ev.timeUs, 1, true});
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
    if (FClient == nullptr)
        throw std::runtime_error("the sender is closed");
    const size_t need = sizeof(RingHeader) + count;
    const timespec deadline = mmsys::RealtimeIn(std::chrono::seconds(10));
    while (jack_ringbuffer_write_space(FRing) < need) {
        if (!mmsys::WaitSemaphoreUntil(FTaken, deadline))
            throw std::runtime_error("the sender's queue stayed full for 10 s");
    }
    FWritten.load(std::memory_order_acquire);  // the room the callback freed is ours again
    const RingHeader h{static_cast<uint32_t>(count), sysexPiece ? 1u : 0u, 0};
    // The bytes first, the header last would need two rings; the callback only takes a
    // record when all of it is there (it checks the read space against the header's size).
    jack_ringbuffer_write(FRing, reinterpret_cast<const char*>(&h), sizeof h);
    jack_ringbuffer_write(FRing, reinterpret_cast<const char*>(bytes), count);
    FQueued.fetch_add(1, std::memory_order_release);
}

bool JackTestSender::WaitSent(std::chrono::milliseconds timeout)
{
    const timespec deadline = mmsys::RealtimeIn(timeout);
    while (FWritten.load(std::memory_order_acquire) < FQueued.load(std::memory_order_relaxed)) {
        if (!mmsys::WaitSemaphoreUntil(FTaken, deadline))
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
    // Records are counted in FQueued only once they are whole in the ring.
    while (self->FWritten.load(std::memory_order_relaxed) + taken < self->FQueued.load(std::memory_order_acquire)) {
        RingHeader h{};
        if (jack_ringbuffer_peek(self->FRing, reinterpret_cast<char*>(&h), sizeof h) != sizeof h)
            break;
        if (h.sysexPiece != 0 && pieceWritten)
            break;  // one SysEx piece per cycle
        if (jack_midi_max_event_size(buf) < h.size)
            break;  // the rest goes next cycle
        jack_midi_data_t* dest = jack_midi_event_reserve(buf, 0, h.size);
        if (dest == nullptr)
            break;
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

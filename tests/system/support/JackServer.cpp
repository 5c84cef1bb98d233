#include "JackServer.h"

#include "JackOpenLock.h"
#include "PipeWireConfig.h"

#include <jack/jack.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace patchloft::test {

namespace {

// Starts a server process: it ends with this thread (SIGTERM), writes to `log` and reads
// nothing; `exec` then runs in the child and replaces it with the server (a child whose exec
// fails ends with 127). Gives the child's pid, or -1 with errno set when fork failed.
template <typename Exec>
pid_t ForkServer(int log, Exec exec)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    // A starter that waits for signals of its own (the shared server's keeper) blocks them; the
    // server must get them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, STDIN_FILENO);
    exec();
    _exit(127);
}

}  // namespace

namespace {

std::atomic<int> gCounter{0};

void Silent(const char*) {}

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

// SIGTERM (and SIGCONT, for a paused server), SIGKILL after 5 s; reaped either way.
void EndServer(pid_t pid)
{
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);  // a paused server gets the SIGTERM only once it runs
    if (!WaitExit(pid, std::chrono::seconds(5))) {
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
    }
}

bool OnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::string TempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
}

}  // namespace

namespace {

// The state and the parent of a process from /proc/<pid>/stat ("pid (comm) state ppid ...",
// where comm may hold spaces and parentheses); false when it cannot be read.
bool ReadStat(pid_t pid, char& state, pid_t& parent)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return false;
    parent = ppid;
    return true;
}

}  // namespace

bool ProcessRunning(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    char state = 0;
    pid_t parent = 0;
    return !ReadStat(pid, state, parent) || state != 'Z';
}

pid_t ParentProcess(pid_t pid)
{
    char state = 0;
    pid_t parent = 0;
    return ReadStat(pid, state, parent) ? parent : 0;
}

void QuietJack()
{
    static const bool once = [] {
        jack_set_error_function(Silent);
        jack_set_info_function(Silent);
        return true;
    }();
    (void)once;
}

std::string UniqueClientName(const std::string& prefix)
{
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(gCounter++);
}

JackServerKind CurrentServerKind()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, "pipewire") != nullptr)
        return JackServerKind::PipeWire;
    return JackServerKind::Jackd;
}

const char* ServerProgram() { return CurrentServerKind() == JackServerKind::PipeWire ? "pipewire" : "jackd"; }

bool ServerInstalled() { return OnPath(ServerProgram()); }

bool JackdInstalled() { return OnPath("jackd"); }

unsigned PipeWireQuantum()
{
    // As pw-jack -p sets it: "FRAMES/RATE".
    const char* q = std::getenv("PIPEWIRE_QUANTUM");
    const unsigned long frames = q != nullptr ? std::strtoul(q, nullptr, 10) : 0;
    return frames >= 16 && frames <= 8192 ? static_cast<unsigned>(frames) : 1024;
}

// ---- jackd ---------------------------------------------------------------------------

std::string JackServer::Describe() const
{
    if (FKind == JackServerKind::PipeWire)
        return "PipeWire " + FName + " (headless, 48000 Hz, quantum " + std::to_string(PipeWireQuantum()) + ")";
    return "jackd " + FName + " (dummy driver, 48000 Hz, period 256)";
}

int64_t JackServer::SlackUs() const
{
    const int64_t frames = FKind == JackServerKind::PipeWire ? PipeWireQuantum() : 256;
    return frames * 1000000 / 48000 + 70;
}

JackServer::JackServer() : FKind(CurrentServerKind()), FName(UniqueClientName("patchloft"))
{
    // Every test starts and stops servers of its own, holding the JACK open lock meanwhile (up
    // to seconds each while many run at once): the opens of this process and of the programs it
    // starts wait for the lock as long as that takes, instead of going on without it after the
    // few seconds a user's program waits. A test that wants the user's wait sets its own.
    setenv("PATCHLOFT_JACK_OPEN_LOCK_WAIT_MS", "60000", 0);
    FLogPath = TempDir() + "/" + FName + ".log";
    FOwnLogPath = FLogPath;
}

JackServer::~JackServer()
{
    Release();
    unlink(FOwnLogPath.c_str());
    unlink((FOwnLogPath + ".lsan").c_str());
}

void JackServer::Release()
{
    if (FShared)
        FShared = false;
    else
        Stop();
}

bool JackServer::MayChange(const char* what) const
{
    if (!FShared)
        return true;
    ADD_FAILURE() << "this test " << what << " the JACK server " << FName
                  << " a group of tests shares: it needs a server of its own (leave it out of the group)";
    return false;
}

::testing::AssertionResult JackServer::TakeShared(const std::string& folder)
{
    std::ifstream nameFile(folder + "/name");
    std::ifstream pidFile(folder + "/pid");
    std::string name;
    long keeper = 0;
    if (!std::getline(nameFile, name) || name.empty() || !(pidFile >> keeper) || keeper <= 1 ||
        !ProcessRunning(static_cast<pid_t>(keeper)))
        return ::testing::AssertionFailure() << "no shared JACK server runs in " << folder
                                             << " (its fixture's start test did not run, or failed)";
    FName = name;
    FLogPath = folder + "/log";
    FShared = true;
    setenv("JACK_DEFAULT_SERVER", FName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    QuietJack();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            mmsys::JackOpenLock opening;
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open(UniqueClientName("probe").c_str(), JackNoStartServer, &status)) {
                jack_client_close(probe);
                return ::testing::AssertionSuccess();
            }
        }
        if (std::chrono::steady_clock::now() > until)
            return ::testing::AssertionFailure() << "the shared JACK server " << FName << " does not answer:\n" << Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {

// libjack keeps a table of 8 servers per user. Tests with servers of their own take turns for
// five of them (slots 0-4), the servers that groups of tests share take two more (5 and 6): a
// shared server, held for as long as its group runs (in any test run of this user), never keeps
// a test from a server of its own. One entry stays for a server of the user's.
constexpr int kServerSlots = 5;
constexpr int kSharedSlots = 2;

std::string SlotPath(int k) { return "/tmp/patchloft-jackd-slot-" + std::to_string(getuid()) + "-" + std::to_string(k) + ".lock"; }

// A slot for one server among [first, first + count): the first that is free (its number goes
// to `slot`). Lock files cannot be waited on together, so when all are taken it tries again
// every 50 ms (a test waits here, nothing spins), until `until` if given; -1 when none got free.
int TakeServerSlot(int first, int count, int& slot,
                   std::optional<std::chrono::steady_clock::time_point> until = std::nullopt)
{
    for (;;) {
        for (int k = first; k < first + count; ++k) {
            const int fd = open(SlotPath(k).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                slot = k;
                return fd;
            }
            close(fd);
        }
        if (until && std::chrono::steady_clock::now() > *until)
            return -1;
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
    if (FKind == JackServerKind::PipeWire)
        return Launch();
    if (const char* shared = std::getenv("PATCHLOFT_TEST_JACK_SHARED"); shared != nullptr && *shared != '\0') {
        // Where no shared slot was free for the group, its tests start servers of their own.
        if (!std::filesystem::exists(std::string(shared) + "/own"))
            return TakeShared(shared);
    }
    if (FSlot < 0) {
        // The server is named after its slot: libjack keeps a table of 8 servers per user,
        // and a server that was killed leaves its entry there, taken back only by the next
        // server of the same name. Named by slot, a killed server's entry is the next one's.
        int slot = 0;
        FSlot = TakeServerSlot(0, kServerSlots, slot);
        FName = "patchloft-slot-" + std::to_string(slot);
        RemoveLeftovers(FName);
    }
    return LaunchInSlot(std::chrono::seconds(120));
}

::testing::AssertionResult JackServer::StartShared(std::chrono::milliseconds wait)
{
    if (FKind != JackServerKind::Jackd)
        return ::testing::AssertionFailure() << "a shared server is a jackd";
    const auto until = std::chrono::steady_clock::now() + wait;
    if (FSlot < 0) {
        int slot = 0;
        FSlot = TakeServerSlot(kServerSlots, kSharedSlots, slot, until);
        if (FSlot < 0)
            return ::testing::AssertionFailure() << "no slot for a shared server got free";
        FName = "patchloft-slot-" + std::to_string(slot);
        RemoveLeftovers(FName);
    }
    auto result = LaunchInSlot(std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()));
    if (!result)
        Stop();  // gives the slot back
    return result;
}

::testing::AssertionResult JackServer::LaunchInSlot(std::chrono::seconds retryFor)
{
    // Servers started otherwise (by hand, by other programs) can still fill libjack's table:
    // try again for a while.
    const auto until = std::chrono::steady_clock::now() + retryFor;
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
    if (FKind == JackServerKind::PipeWire)
        return LaunchPipeWire();
    setenv("JACK_DEFAULT_SERVER", FName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const int log = open(FLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
        return ::testing::AssertionFailure() << "cannot create " << FLogPath << ": " << std::strerror(errno);
    const int slotFd = FSlot;
    // No client of ours opens while the server sets up libjack's shared store (see
    // JackOpenLock.h); the probes below run under the lock too.
    std::optional<mmsys::JackOpenLock> starting(std::in_place);
    const pid_t pid = ForkServer(log, [&] {
        // jackd holds the slot as well: it is free again only once this server has ended,
        // also when the test process ends first.
        fcntl(slotFd, F_SETFD, 0);
        // Synchronous mode: a cycle waits for every client, so a client slowed down (by a
        // sanitizer, a loaded machine) delays the cycle instead of leaving stale port buffers
        // for the clients behind it to read twice.
        execlp("jackd", "jackd", "-S", "-n", FName.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
               static_cast<char*>(nullptr));
    });
    close(log);
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork failed: " << std::strerror(errno);
    FPid = pid;

    // The server is not up yet; it has no descriptor to wait on.
    ::testing::AssertionResult up = AwaitFirstClient("jackd", std::chrono::milliseconds(50));
    if (!up && FPid > 0) {
        starting.reset();
        Stop();
    }
    return up;
}

void JackServer::Pause()
{
    if (MayChange("pauses") && FPid > 0)
        kill(FPid, SIGSTOP);
}

void JackServer::Resume()
{
    if (MayChange("resumes") && FPid > 0)
        kill(FPid, SIGCONT);
}

void JackServer::Stop()
{
    if (!MayChange("stops"))
        return;
    StopKeepingName();
    if (FSlot >= 0) {
        close(FSlot);  // lets the next test's server start
        FSlot = -1;
    }
}

void JackServer::StopKeepingName()
{
    if (!MayChange("stops"))
        return;
    if (FKind == JackServerKind::PipeWire) {
        StopPipeWire();
        return;
    }
    if (FPid > 0) {
        // An ending server removes libjack's shared store: no client of ours opens meanwhile.
        mmsys::JackOpenLock ending;
        EndServer(FPid);
        FPid = -1;
    }
}

std::string JackServer::Output() const
{
    std::ifstream in(FLogPath);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- PipeWire ----------------------------------------------------------------------

::testing::AssertionResult JackServer::LaunchPipeWire()
{
    if (FRuntimeDir.empty()) {
        std::string templ = TempDir() + "/patchloft-pw-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            return ::testing::AssertionFailure() << "cannot make a runtime folder in " << TempDir() << ": "
                                                 << std::strerror(errno);
        FRuntimeDir = templ;
        FName = std::filesystem::path(FRuntimeDir).filename().string();
    }
    const std::string config = FRuntimeDir + "/pipewire.conf";
    {
        std::ofstream out(config);
        out << PipeWireConfig(PipeWireQuantum());
        if (!out)
            return ::testing::AssertionFailure() << "cannot write " << config;
    }
    // Programs the tests start with this libjack leak what it keeps (see
    // SanitizerSuppressions.cpp); in a sanitizer build they are told so, as this program is.
    if (std::getenv("LSAN_OPTIONS") == nullptr) {
        const std::string suppressions = FLogPath + ".lsan";
        std::ofstream(suppressions) << "leak:/pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\n";
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions + ":print_suppressions=0").c_str(), 1);
    }
    // Every client of this process and of its children finds this server, and no other.
    setenv("XDG_RUNTIME_DIR", FRuntimeDir.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("JACK_DEFAULT_SERVER");
    setenv("JACK_NO_START_SERVER", "1", 1);
    const int log = open(FLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
        return ::testing::AssertionFailure() << "cannot create " << FLogPath << ": " << std::strerror(errno);
    const pid_t pid = ForkServer(log, [&] {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("LD_LIBRARY_PATH");  // the server is no JACK client
        execlp("pipewire", "pipewire", "-c", config.c_str(), static_cast<char*>(nullptr));
    });
    close(log);
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork failed: " << std::strerror(errno);
    FPid = pid;

    // Its socket comes some 20 ms after the start; there is nothing to wait on before.
    ::testing::AssertionResult up = AwaitFirstClient("pipewire", std::chrono::milliseconds(10));
    if (!up && FPid > 0)
        StopPipeWire();
    return up;
}

::testing::AssertionResult JackServer::AwaitFirstClient(const char* program, std::chrono::milliseconds step)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (waitpid(FPid, &st, WNOHANG) == FPid) {
            FPid = -1;
            return ::testing::AssertionFailure() << program << " ended at start:\n" << Output();
        }
        jack_status_t status{};
        jack_client_t* probe = jack_client_open(UniqueClientName("probe").c_str(), JackNoStartServer, &status);
        if (probe != nullptr) {
            jack_client_close(probe);
            return ::testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(step);
    }
    return ::testing::AssertionFailure() << program << " did not answer within 10 s:\n" << Output();
}

void JackServer::StopPipeWire()
{
    if (FPid > 0) {
        EndServer(FPid);
        FPid = -1;
    }
    if (!FRuntimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(FRuntimeDir, ignored);
        FRuntimeDir.clear();
    }
}

// ---- the gtest fixture ---------------------------------------------------------------

void JackTest::SetUp()
{
    if (!ServerInstalled())
        GTEST_SKIP() << ServerProgram() << " is not installed";
    if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
        FSavedRuntime = old;
    FRuntime = std::make_unique<support::TempDir>("patchloft-run");
    setenv("XDG_RUNTIME_DIR", FRuntime->Path().c_str(), 1);
    ASSERT_TRUE(FServer.Start());
}

void JackTest::TearDown()
{
    FServer.Release();
    if (!FRuntime)
        return;
    if (FSavedRuntime)
        setenv("XDG_RUNTIME_DIR", FSavedRuntime->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    FRuntime.reset();
}


}  // namespace patchloft::test

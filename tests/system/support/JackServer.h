// A JACK server of the test's own, jackd2 or PipeWire, whichever the process's libjack
// belongs to, and the gtest fixture that starts one for each test.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <string>

namespace patchloft::test {

// Which server the process's libjack talks to: jackd2's own libjack, or PipeWire's (run as
// pw-jack does, with LD_LIBRARY_PATH to its jack folder).
enum class JackServerKind { Jackd, PipeWire };
JackServerKind CurrentServerKind();
// The program of that server ("jackd" or "pipewire"), and whether it is on the PATH.
const char* ServerProgram();
bool ServerInstalled();
// True when a jackd program is on the PATH.
bool JackdInstalled();
// The quantum a PipeWire of ours runs at: PIPEWIRE_QUANTUM's frames (as `pw-jack -p 256` sets
// it), else PipeWire's default of 1024.
unsigned PipeWireQuantum();

// A JACK server of this test's own, of the kind the process's libjack talks to.
//
// PipeWire: `pipewire -c <config>` alone, headless (a dummy driver, 48 kHz, PipeWireQuantum();
// no D-Bus, no session manager), in a runtime folder of its own (mkdtemp); Start() points
// XDG_RUNTIME_DIR there for the whole process and its children; Stop() removes the folder.
// Any number of these run side by side.
//
// jackd: `jackd -S -n <unique> -d dummy -r 48000 -p 256`.
// Start() also sets JACK_DEFAULT_SERVER (and JACK_NO_START_SERVER) for the whole process, so
// every client opened afterwards (ours and the program's) talks to this server. The server's
// output goes to a temporary file; Output() gives it (failed starts include it).
// The server gets SIGTERM when the thread that started it ends, so none is left behind.
// libjack allows at most 8 servers per user at once; tests running side by side take turns
// for one of 5 server slots (lock files, held by the test and by its jackd), so Start() may
// wait for another test's server to end (shared servers have 2 slots of their own).
//
// Shared: where PATCHLOFT_TEST_JACK_SHARED names the folder of a jackd the test run keeps for
// a group of tests (SharedJackServer.cpp, a CTest fixture), Start() takes that server instead
// of starting one: the tests that neither stop nor stall their server run one after another on
// it. (Where no slot for a shared server was free, the folder says so and each test of the
// group starts its own.) Stopping, pausing or resuming a shared server fails the test that tries; Release() (and
// the destructor) only lets go of it.
class JackServer {
public:
    JackServer();
    ~JackServer();  // Stop()
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts the server (or takes the shared one) and waits (at most 10 s) until a client can
    // connect to it.
    ::testing::AssertionResult Start();
    // Starts a server for a group of tests to share (the keeper's, SharedJackServer.cpp) in one
    // of the slots kept for those, giving up after `wait` (no such slot free, libjack's table
    // full).
    ::testing::AssertionResult StartShared(std::chrono::milliseconds wait);
    // Stop() for a server of its own; a shared server is only let go of.
    void Release();
    // SIGTERM (a paused server is resumed for it), then waits for the server to end (SIGKILL
    // after 5 s). Nothing when not running.
    void Stop();
    // Stops it as Stop does but keeps its slot, and so its name: no other test's server takes
    // the name meanwhile, and the next Start() starts a server of the same name again.
    void StopKeepingName();
    bool Running() const { return FPid > 0 || FShared; }
    bool Shared() const { return FShared; }
    // SIGSTOP: the server runs no cycles (and answers no requests) until Resume (SIGCONT).
    void Pause();
    void Resume();
    // The server name: "patchloft-slot-<k>" after its slot once started (no two running
    // servers share a slot), "patchloft-<pid>-<n>" before.
    const std::string& Name() const { return FName; }
    // What the server printed so far (a shared one: since the test run started it).
    std::string Output() const;
    // The file the server's output goes to.
    const std::string& LogPath() const { return FLogPath; }
    // The server in a line: kind, name, rate and period.
    std::string Describe() const;
    JackServerKind Kind() const { return FKind; }
    // One period of the server and a little more, in microseconds: a receiver's time stamps
    // are those of the cycle an event lands in, so a gap can look shorter by that much.
    int64_t SlackUs() const;

private:
    ::testing::AssertionResult TakeShared(const std::string& folder);
    // False, with a test failure naming `what`, for a shared server.
    bool MayChange(const char* what) const;
    // Launch() in the slot taken, again while libjack's table is full (for `retryFor`).
    ::testing::AssertionResult LaunchInSlot(std::chrono::seconds retryFor);
    ::testing::AssertionResult Launch();
    ::testing::AssertionResult LaunchPipeWire();
    void StopPipeWire();
    // Waits up to 10 s, trying every `step`, until the server just started (FPid) takes a
    // client; `program` names it in the failure. A server that ended leaves FPid at -1.
    ::testing::AssertionResult AwaitFirstClient(const char* program, std::chrono::milliseconds step);

    JackServerKind FKind;
    std::string FRuntimeDir;  // PipeWire's XDG_RUNTIME_DIR

    std::string FName;
    std::string FLogPath;
    std::string FOwnLogPath;  // the log of a server of its own, removed with this object
    pid_t FPid = -1;
    int FSlot = -1;  // a locked slot file: libjack allows only a few servers at a time
    bool FShared = false;
};

// gtest fixture: skips when the server's program is missing, else starts a JackServer in SetUp (a start that
// fails is a test failure with the server's output; a shared server is taken, see above) and stops it in
// TearDown. The test and the programs it
// starts get a runtime folder of their own (XDG_RUNTIME_DIR, removed in TearDown, the one before put back), so
// the port locks a program leaves when it ends at once (a second Ctrl-C, a close that failed) go with the test.
// PipeWire's server points XDG_RUNTIME_DIR at its own folder in turn.
class JackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    JackServer FServer;

private:
    std::unique_ptr<support::TempDir> FRuntime;
    std::optional<std::string> FSavedRuntime;
};

// Whether the process runs (one that ended but is not yet reaped does not).
bool ProcessRunning(pid_t pid);
// The parent of a process; 0 when unknown.
pid_t ParentProcess(pid_t pid);
// A client name unique in this process: "<prefix>-<pid>-<n>".
std::string UniqueClientName(const std::string& prefix);
// Has libjack print nothing (the fixtures report failures themselves); once per process.
void QuietJack();

}  // namespace patchloft::test

// Ctrl-C while a command sends or receives: the signal handler only sets a flag, and the
// command looks at it between two messages (through the loader's progress callback) or
// wakes from its wait. A second Ctrl-C ends the program at once, as usual.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <signal.h>
#include <thread>

namespace cli {

// While it lives, SIGINT sets the flag instead of ending the program (once: the handler resets
// itself, so a second SIGINT ends the program). With `blockHere`, SIGINT is also blocked in the
// calling thread, so that threads started from it leave it to WaitReadable; the flag is cleared
// at the start. The earlier handler and mask come back at the end.
class InterruptCatcher {
public:
    explicit InterruptCatcher(bool blockHere = false);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

private:
    bool FBlocked;
};

// True once SIGINT came while an InterruptCatcher lived (since the last ForgetInterrupt).
bool Interrupted();
// Clears it: a command run anew starts without the last one's Ctrl-C.
void ForgetInterrupt();

enum class WaitResult { Ready, TimedOut, Interrupted };

// Waits until `fd` can be read, `timeout` has passed (none: no end) or SIGINT comes. SIGINT is
// let through to this thread only during the wait itself (ppoll), so a signal kept back by an
// InterruptCatcher(true) ends the wait at once. Raises with the system's text when polling fails.
WaitResult WaitReadable(int fd, std::optional<std::chrono::milliseconds> timeout);

// Ctrl-C for a command that also waits where it cannot look at a flag: inside the MIDI
// system's calls (a lock, a server that does not answer), opening a FIFO that has no reader,
// writing to a pipe. While it lives, SIGINT is kept back from the calling thread and from the
// threads started from it, and taken by a thread of the watch's own (through a signalfd).
// The first SIGINT makes Fd() readable; when the command is not listening at that moment (see
// Listen), or at the second SIGINT wherever the command is, the watch's thread calls `endNow`,
// which ends the process (it must not return). The earlier handler and mask come back at the end.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> endNow);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Readable (and kept so) once SIGINT came: for the command's own waits to poll.
    int Fd() const { return FInterruptFd; }
    bool Interrupted() const { return FInterrupted.load(); }

    // Whether the command's waits look at Fd() from now on (true), so that the first SIGINT
    // is left to them, or not (false: the first SIGINT ends the process at once). A SIGINT
    // that came while the command was not listening has ended it already.
    void Listen(bool listening);

private:
    void Run();

    std::function<void()> FEndNow;
    int FSignalFd = -1;
    int FInterruptFd = -1;
    int FWakeFd = -1;  // the signal handler and the destructor wake the thread through it
    std::atomic<bool> FInterrupted{false};
    std::atomic<bool> FQuit{false};
    std::mutex FMutex;  // Listen against the thread's look at FListening
    bool FListening = false;
    bool FIgnored = false;  // SIGINT was ignored before: it stays so
    struct sigaction FPrevious {};
    sigset_t FPreviousMask {};
    std::thread FThread;
};

}  // namespace cli

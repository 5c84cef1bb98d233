// Ctrl-C while a command sends or receives: the signal handler only sets a flag, and the
// command looks at it between two messages (through the loader's progress callback) or
// wakes from its wait. A second Ctrl-C ends the program at once, as usual.
#pragma once

#include <chrono>
#include <optional>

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

// True once SIGINT came while an InterruptCatcher lived.
bool Interrupted();

enum class WaitResult { Ready, TimedOut, Interrupted };

// Waits until `fd` can be read, `timeout` has passed (none: no end) or SIGINT comes. SIGINT is
// let through to this thread only during the wait itself (ppoll), so a signal kept back by an
// InterruptCatcher(true) ends the wait at once. Raises with the system's text when polling fails.
WaitResult WaitReadable(int fd, std::optional<std::chrono::milliseconds> timeout);

}  // namespace cli

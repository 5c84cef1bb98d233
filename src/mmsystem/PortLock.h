// One Patchloft at a time on a port: a lock per port, shared by every process that can reach
// the port (the window and patchloft-cli alike, of any session, started from any environment).
//
// Each backend names its ports' locks (Backend::LockKey): an ALSA port by its address alone,
// since every user of the machine shares the sequencer; a JACK port by the user, the server
// and its name, since a JACK server belongs to one user. The monitor's and the test backend's
// ports belong to the process that opened them and have no lock.
//
// A lock is a Unix socket of the abstract namespace, named after its key ("patchloft-port "
// and the key, shortened with a hash where it would not fit): bound by the holder, refused to
// everyone else while it is bound. It lives in the kernel only, so no file or folder is made
// or left behind, no environment variable (a runtime folder, a temporary folder) decides
// where it is, and when the holder ends, however it ends, the kernel gives it back. The socket
// is not inherited by programs we start.
//
// A second opener asks the kernel who is bound (the socket's peer credentials) and names the
// holder by its program and pid: "<port> is in use by patchloft-cli (pid N)".
//
// Output and input ports have locks of their own: sending to a port and receiving from a
// port of the same name (ALSA's Midi Through) never stand in each other's way.
//
// Programs other than ours know nothing of these locks: they are not stopped by them. Nor is
// a Patchloft in another network namespace (a container), which has abstract sockets of its
// own.
#pragma once

#include "Backend.h"

#include <memory>
#include <string>

namespace mmsys {

class PortLock {
public:
    ~PortLock();  // gives the lock back
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Takes the lock named `key` (any text: which port, in which system, its direction).
    // Ok with `out` set: this process holds it until `out` goes.
    // Fail("<shownName> is in use by <program> (pid N)") when another open holds it (another
    // process's, or an earlier open of this one's); Fail with the system's reason when no
    // socket can be made (no file descriptors left).
    static Status Take(const std::string& key, const std::string& shownName, std::unique_ptr<PortLock>& out);

    // The lock for opening a listed port of the service: output or input, and the key its
    // backend gives it. Ok with `out` null for a port that has none (the backend's LockKey).
    static Status TakeFor(bool output, const Backend& backend, const PortInfo& port, const std::string& shownName,
                          std::unique_ptr<PortLock>& out);

    // The name of the abstract socket for `key`, without its leading NUL: at most 107 bytes.
    static std::string SocketName(const std::string& key);
    // Who holds the lock with that socket name, as a second opener is told: "<program> (pid N)",
    // or "another Patchloft" when the kernel cannot tell (see PortLock.cpp).
    static std::string HolderOf(const std::string& socketName);

private:
    explicit PortLock(int fd);

    int FFd;
};

}  // namespace mmsys

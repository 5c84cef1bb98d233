// One Patchloft at a time on a port: a lock per user and per port, shared by all of this
// user's processes (the window and patchloft-cli alike).
//
// Each lock is a file in the user's runtime folder ($XDG_RUNTIME_DIR), or where that is not
// set or not safe, in a folder of our own, /tmp/patchloft-<uid>, which is used only while it
// is a real folder (no link) of this user's that no one else may enter (mode 0700). The
// file is opened as the JACK open lock is: never through a link (O_NOFOLLOW), never when it
// is another user's or no regular file, and not inherited by programs we start (O_CLOEXEC).
// Where no folder or file can be used safely, the port is opened without a lock, as it
// would be without this class.
//
// The holder writes "<program> (pid N)" into its file, so that a second opener can say who
// has the port. The file is removed when the lock is given back (and our own /tmp folder
// with it once it is empty); one left by a process that died is simply taken over.
//
// Output and input ports have locks of their own: sending to a port and receiving from a
// port of the same name (ALSA's Midi Through) never stand in each other's way.
//
// Only ports other processes can use are locked (ALSA, JACK); the monitor and the test
// backend belong to the process that opened them. Programs other than ours know nothing of
// these locks: they are not stopped by them.
#pragma once

#include "Backend.h"

#include <memory>
#include <string>

namespace mmsys {

class PortLock {
public:
    ~PortLock();  // gives the lock back and removes its file
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // The folder for lock files as described above; empty when none can be used safely.
    // Makes /tmp/patchloft-<uid> when it is needed and missing.
    static std::string Folder();

    // Takes the lock named `key` (any text: which port, in which system) in `folder`.
    // Ok with `out` set: this process holds it until `out` goes.
    // Ok with `out` null: no lock could be used safely; go on without one.
    // Fail("<shownName> is in use by <program> (pid N)") when another open holds it (another
    // process's, or an earlier open of this one's).
    static Status Take(const std::string& folder, const std::string& key, const std::string& shownName,
                       std::unique_ptr<PortLock>& out);

    // The lock for opening a listed port of the service: output or input, its backend and its
    // address (a JACK port also by its server). Ok with `out` null for the monitor's and the
    // test backend's ports, which are this process's own.
    static Status TakeFor(bool output, const Backend& backend, const PortInfo& port, const std::string& shownName,
                          std::unique_ptr<PortLock>& out);

    // The lock file's path (for tests).
    const std::string& Path() const { return FPath; }

private:
    PortLock(int fd, std::string path, std::string ownFolder);

    int FFd;
    std::string FPath;
    std::string FOwnFolder;  // our own /tmp folder, removed when empty; empty for the runtime folder
};

}  // namespace mmsys

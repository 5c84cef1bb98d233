// A lock shared by all of this user's processes, held around every jack_client_open of ours.
//
// Two things in libjack make opening a client unsafe while other processes of the same user
// open clients or end servers:
// - libjack names a client's notification socket after the client alone, not its server:
//   two processes opening "Patchloft" at the same moment on two servers take each other's
//   socket and both opens fail;
// - every client attaches to one Berkeley DB store of the user's, in /dev/shm/jack_db-<uid>,
//   and every server removes that store when it ends. A client attaching while a server
//   ends finds the store's files shrinking under it and dies of SIGBUS inside libjack.
// Whatever starts and stops servers of its own (the test fixtures do) holds this lock as
// well while the server starts and ends, so that no open of ours runs meanwhile.
//
// The lock file lives in /tmp, where anyone may create files: one that is a link, or that
// another user made (and could hold locked for good), is not used, and the open goes on
// without the lock, as it would without this class.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mmsys {

class JackOpenLock {
public:
    JackOpenLock() : JackOpenLock("/tmp/patchloft-jack-open-" + std::to_string(getuid()) + ".lock") {}
    // The same on another lock file (for tests).
    explicit JackOpenLock(const std::string& path)
    {
        FFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat st {};
        if (FFd >= 0 && (fstat(FFd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode))) {
            close(FFd);
            FFd = -1;
        }
        if (FFd >= 0) {
            while (flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~JackOpenLock()
    {
        if (FFd >= 0)
            close(FFd);  // releases the lock
    }
    // Whether the lock is held (false where the file could not be used).
    bool Held() const { return FFd >= 0; }
    JackOpenLock(const JackOpenLock&) = delete;
    JackOpenLock& operator=(const JackOpenLock&) = delete;

private:
    int FFd = -1;
};

}  // namespace mmsys

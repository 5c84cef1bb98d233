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
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mmsys {

class JackOpenLock {
public:
    JackOpenLock()
    {
        const std::string path = "/tmp/patchloft-jack-open-" + std::to_string(getuid()) + ".lock";
        FFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
    JackOpenLock(const JackOpenLock&) = delete;
    JackOpenLock& operator=(const JackOpenLock&) = delete;

private:
    int FFd = -1;
};

}  // namespace mmsys

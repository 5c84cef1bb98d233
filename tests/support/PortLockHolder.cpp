/*
 * Has a forked child take the lock and answer with one byte over a pipe, on which the constructor
 * waits.
 */
#include "PortLockHolder.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

PortLockHolder::PortLockHolder(const Take& take)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    FPid = fork();
    if (FPid == 0) {
        close(ready[0]);
        const std::unique_ptr<mmsys::PortLock> lock = take();
        const char byte = lock != nullptr ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        pause();  // killed by the test
        _exit(0);
    }
    // With our write end closed, a child that dies before answering ends the read instead of
    // leaving it blocked.
    close(ready[1]);
    char byte = 0;
    FHeld = FPid > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
}

PortLockHolder::~PortLockHolder() { Kill(); }

void PortLockHolder::Kill()
{
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        // Makes a second Kill, such as the destructor's, do nothing.
        FPid = -1;
    }
}

}  // namespace support

// A child process that holds a port lock: for tests of what another process's lock does to
// ours, and of the lock coming back when its holder dies.
#pragma once

#include "PortLock.h"

#include <sys/types.h>

#include <functional>
#include <memory>

namespace support {

// Forks a child that runs `take` (which may first change the child's environment or user, and
// gives the lock it took, or null) and holds what it gave until it is killed; the constructor
// returns once the child has said whether it got a lock. Killed at the latest when destroyed.
class PortLockHolder {
public:
    using Take = std::function<std::unique_ptr<mmsys::PortLock>()>;
    explicit PortLockHolder(const Take& take);
    ~PortLockHolder();
    PortLockHolder(const PortLockHolder&) = delete;
    PortLockHolder& operator=(const PortLockHolder&) = delete;

    // Whether the child holds a lock.
    bool Held() const { return FHeld; }
    pid_t Pid() const { return FPid; }
    // SIGKILL, then waits for the child to end: the kernel has given its lock back by then.
    void Kill();

private:
    pid_t FPid = -1;
    bool FHeld = false;
};

}  // namespace support

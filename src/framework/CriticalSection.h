// A lock with the framework's names; usable with std::lock_guard as well.
#pragma once

#include <mutex>

class TCriticalSection {
public:
    void Acquire() { FMutex.lock(); }
    void Enter() { Acquire(); }
    void Release() { FMutex.unlock(); }
    void Leave() { Release(); }
    // BasicLockable, for std::lock_guard / std::scoped_lock.
    void lock() { Acquire(); }
    void unlock() { Release(); }

private:
    std::recursive_mutex FMutex;
};

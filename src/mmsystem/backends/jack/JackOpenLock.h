// A lock shared by all of this user's processes, held around every jack_client_open of ours.
//
// libjack makes opening a client unsafe while other processes of the same user end servers:
// every client attaches to one Berkeley DB store of the user's, in /dev/shm/jack_db-<uid>, and
// every server removes that store when it ends. A client attaching while a server ends finds
// the store's files shrinking under it and dies of SIGBUS inside libjack. Whatever starts and
// stops servers of its own (the test fixtures do) holds this lock as well while the server
// starts and ends, so that no open of ours runs meanwhile. (libjack names a client's
// notification socket after the client alone, not its server; our client is
// "Patchloft-<pid>", JackOwnClients.h, so two processes' opens no longer take each other's
// socket, and one process opens one client at a time, see JackClient::Open.)
//
// The lock is waited for at most kWait: a process that holds it for longer (one stuck in
// jack_client_open on a stopped server, one that inherited it) must not freeze every other.
// After that the open goes on without it, and says so once per process on standard error.
//
// The lock file lives in /tmp, where anyone may create files: one that is a link, or that
// another user made (and could hold locked for good), is not used, and the open goes on
// without the lock, as it would without this class. PATCHLOFT_JACK_OPEN_LOCK, when set, names
// another lock file (tests hold a lock of their own there instead of the one every process uses),
// PATCHLOFT_JACK_OPEN_LOCK_WAIT_MS another wait.
#pragma once

#include "TerminalText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace mmsys {

class JackOpenLock {
public:
    static constexpr std::chrono::milliseconds kWait{2000};

    JackOpenLock() : JackOpenLock(DefaultPath(), DefaultWait()) {}
    // The same on another lock file, waiting at most `wait` (for tests).
    explicit JackOpenLock(const std::string& path, std::chrono::milliseconds wait = kWait)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat st {};
        if (fd < 0)
            return;
        if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
            close(fd);
            return;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            FFd = fd;
            return;
        }
        if (errno != EWOULDBLOCK) {
            close(fd);
            return;
        }
        if (WaitLocked(fd, wait)) {
            FFd = fd;
            return;
        }
        FTimedOut = true;
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr, "JACK: the lock %s has been held by another process for %lld s; opening without it\n",
                         framework::ShownText(path).c_str(), static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
    }
    ~JackOpenLock()
    {
        if (FFd >= 0)
            close(FFd);  // releases the lock
    }
    // The lock file every process of this user uses, or PATCHLOFT_JACK_OPEN_LOCK's.
    static std::string DefaultPath()
    {
        const char* other = std::getenv("PATCHLOFT_JACK_OPEN_LOCK");
        if (other != nullptr && *other != '\0')
            return other;
        return "/tmp/patchloft-jack-open-" + std::to_string(getuid()) + ".lock";
    }
    // kWait, or PATCHLOFT_JACK_OPEN_LOCK_WAIT_MS milliseconds when that is a number: test runs
    // that start and stop many servers at once wait for each other as long as it takes.
    static std::chrono::milliseconds DefaultWait()
    {
        const char* text = std::getenv("PATCHLOFT_JACK_OPEN_LOCK_WAIT_MS");
        if (text == nullptr || *text == '\0')
            return kWait;
        char* end = nullptr;
        errno = 0;
        const long long ms = std::strtoll(text, &end, 10);
        if (errno != 0 || *end != '\0' || ms < 0)
            return kWait;
        return std::chrono::milliseconds(ms);
    }
    // Whether the lock is held (false where the file could not be used, or the wait ran out).
    bool Held() const { return FFd >= 0; }
    // Whether another process held it for the whole wait.
    bool TimedOut() const { return FTimedOut; }
    JackOpenLock(const JackOpenLock&) = delete;
    JackOpenLock& operator=(const JackOpenLock&) = delete;

private:
    // flock has no timeout: a thread of its own blocks in it while this one waits for at most
    // `wait`. Given up on, that thread gives the lock back as soon as it gets it, and ends.
    static bool WaitLocked(int fd, std::chrono::milliseconds wait)
    {
        struct Waiting {
            std::mutex mutex;
            std::condition_variable changed;
            bool ended = false;
            bool locked = false;
            bool abandoned = false;
        };
        auto w = std::make_shared<Waiting>();
        try {
            std::thread([w, fd] {
                int r = 0;
                while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
                }
                std::lock_guard lock(w->mutex);
                w->ended = true;
                w->locked = r == 0;
                if (w->abandoned || !w->locked)
                    close(fd);
                w->changed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            close(fd);
            return false;
        }
        std::unique_lock lock(w->mutex);
        w->changed.wait_for(lock, wait, [&] { return w->ended; });
        if (w->ended)
            return w->locked;
        w->abandoned = true;  // the thread closes the file
        return false;
    }

    int FFd = -1;
    bool FTimedOut = false;
};

}  // namespace mmsys

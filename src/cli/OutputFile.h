#pragma once

#include "Exception.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

// The file a command writes what it got from a port into (receive, backup), or standard
// output for "-". Whole messages are queued and written as the
// file takes them, so the command never waits on a pipe whose reader is slow; each one is on
// disk as soon as it is whole. The file is made (or, with --force, opened) before the port, but
// a file that exists is emptied only by Begin, once the port is open; Discard takes back what a
// command that never began did. A symbolic link is never written through, and only the file
// this command made (the same inode) is ever removed.
class OutputFile {
public:
    // `command` names the command in the texts ("receive", "backup").
    OutputFile(const std::string& path, const char* command)
        : FPath(path), FName(path == "-" ? std::string("standard output") : path), FCommand(command)
    {
    }
    ~OutputFile()
    {
        const int fd = FFd.load();
        if (fd >= 0 && !IsStandardOutput())
            close(fd);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsStandardOutput() const { return FPath == "-"; }
    // How the texts name it.
    const std::string& Name() const { return FName; }
    int Fd() const { return FFd.load(); }

    // May wait: a FIFO opens only once it has a reader.
    void Open(bool force)
    {
        int fd = STDOUT_FILENO;
        bool created = false;
        if (!IsStandardOutput()) {
            fd = open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) {
                struct stat link {};
                if (lstat(FPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                    throw LinkError();
                if (!force)
                    throw Exception(Format("File %s exists; give --force to overwrite it", FPath.c_str()));
                fd = open(FPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0 && errno == ELOOP)
                    throw LinkError();  // it became one meanwhile
            }
            if (fd < 0)
                throw Exception(Format("Cannot create file %s: %s", FPath.c_str(), std::strerror(errno)));
        }
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            const int error = errno;
            if (!IsStandardOutput())
                close(fd);
            throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(error)));
        }
        FDevice = info.st_dev;
        FInode = info.st_ino;
        FRegular = S_ISREG(info.st_mode);
        FCreated.store(created);
        FFd.store(fd);
    }

    // Empties a file that was there before: from now on it holds what arrives. Only a regular
    // file has a length to cut; a device or a pipe (/dev/null, a FIFO) is written as it is, and
    // so is standard output, which the shell has prepared.
    void Begin()
    {
        if (!FCreated.load() && !IsStandardOutput() && FRegular && ftruncate(FFd.load(), 0) != 0)
            throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(errno)));
        FBegun.store(true);
    }

    // One whole message, to be written.
    void Queue(const std::vector<uint8_t>& message)
    {
        FWaiting.push_back(message);
        FWaitingBytes += message.size();
    }
    bool Waiting() const { return !FWaiting.empty(); }
    size_t WaitingBytes() const { return FWaitingBytes; }
    size_t WaitingMessages() const { return FWaiting.size(); }

    // Writes what the file takes without waiting: a pipe takes PIPE_BUF bytes whenever it
    // polls writable; a regular file takes everything.
    void WriteSome()
    {
        while (!FWaiting.empty()) {
            if (!FRegular) {
                pollfd entry {FFd.load(), POLLOUT, 0};
                if (poll(&entry, 1, 0) <= 0)
                    return;
            }
            WriteFront(FRegular ? std::numeric_limits<size_t>::max() : PIPE_BUF);
        }
    }

    // Writes everything queued, waiting as long as it takes.
    void Flush()
    {
        while (!FWaiting.empty())
            WriteFront(std::numeric_limits<size_t>::max());
    }

    // Closes it unwritten: a file made here is removed, one that was there is left as it was.
    void Discard()
    {
        const int fd = FFd.exchange(-1);
        if (fd < 0 || IsStandardOutput())
            return;
        RemoveIfOurs();
        close(fd);
    }

    void Close()
    {
        const int fd = FFd.exchange(-1);
        if (fd < 0 || IsStandardOutput())
            return;
        if (close(fd) != 0)
            throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(errno)));
    }

    // For a process that ends at once (on any thread): a file made here and not begun is
    // removed; a regular file keeps only the messages written whole.
    void Abandon()
    {
        const int fd = FFd.load();
        if (fd < 0 || IsStandardOutput())
            return;
        if (!FBegun.load()) {
            if (FCreated.load())
                RemoveIfOurs();
            return;
        }
        if (FRegular) {
            std::lock_guard lock(FWriteMutex);
            [[maybe_unused]] const int cut = ftruncate(fd, FCommitted);
        }
    }

private:
    Exception LinkError() const
    {
        return Exception(Format("File %s is a symbolic link; %s does not write through one", FPath.c_str(), FCommand));
    }

    // Removes the path only while it is still the file this command made.
    void RemoveIfOurs() const
    {
        struct stat now {};
        if (FCreated.load() && lstat(FPath.c_str(), &now) == 0 && now.st_dev == FDevice && now.st_ino == FInode)
            unlink(FPath.c_str());
    }

    // Writes up to `most` bytes of the first message waiting.
    void WriteFront(size_t most)
    {
        const std::vector<uint8_t>& message = FWaiting.front();
        const size_t count = std::min(most, message.size() - FFrontDone);
        std::unique_lock lock(FWriteMutex, std::defer_lock);
        if (FRegular)
            lock.lock();
        size_t done = 0;
        while (done < count) {
            const auto n = write(FFd.load(), message.data() + FFrontDone + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                if (FRegular && !IsStandardOutput())  // what it holds stays whole
                    [[maybe_unused]] const int cut = ftruncate(FFd.load(), FCommitted);
                throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(error)));
            }
            done += static_cast<size_t>(n);
        }
        FFrontDone += count;
        if (FFrontDone < message.size())
            return;
        FCommitted += static_cast<off_t>(message.size());
        FWaitingBytes -= message.size();
        FFrontDone = 0;
        FWaiting.pop_front();
    }

    const std::string FPath;
    const std::string FName;
    const char* const FCommand;
    std::atomic<int> FFd{-1};
    std::atomic<bool> FCreated{false};  // made by this command, not there before
    std::atomic<bool> FBegun{false};
    dev_t FDevice = 0;
    ino_t FInode = 0;
    bool FRegular = false;
    std::deque<std::vector<uint8_t>> FWaiting;  // whole messages not written yet
    size_t FWaitingBytes = 0;
    size_t FFrontDone = 0;  // bytes of the first one written already
    std::mutex FWriteMutex;  // a regular file's writes against Abandon
    off_t FCommitted = 0;    // bytes of the messages written whole (under FWriteMutex)
};

}  // namespace cli

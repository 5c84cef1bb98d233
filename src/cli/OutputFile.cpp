#include "OutputFile.h"

#include "Exception.h"
#include "ShownText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

OutputFile::OutputFile(const std::string& path, const char* command)
    : FPath(path), FName(path == "-" ? std::string("standard output") : ShownText(path)), FCommand(command)
{
}

OutputFile::~OutputFile()
{
    const int fd = FFd.exchange(-1);
    if (fd < 0 || IsStandardOutput())
        return;
    // A command that ends on an error keeps the messages written whole, if there are any.
    if (FTemporary.Made() && FBegun.load() && FCommitted > 0) {
        [[maybe_unused]] const int cut = ftruncate(fd, FCommitted);
        try {
            PutIntoPlace();
        } catch (const std::exception&) {
        }
        close(fd);
        return;
    }
    close(fd);
    RemoveTemporary();
}

void OutputFile::Open(bool force)
{
    FForce = force;
    int fd = STDOUT_FILENO;
    if (!IsStandardOutput()) {
        struct stat there {};
        const bool exists = lstat(FPath.c_str(), &there) == 0;
        if (exists && S_ISLNK(there.st_mode))
            throw Exception(Format("File %s is a symbolic link; %s does not write through one", FName.c_str(), FCommand));
        if (exists && !force)
            throw Exception(Format("File %s exists; give --force to overwrite it", FName.c_str()));
        if (exists && !S_ISREG(there.st_mode)) {
            // A FIFO or a device is written as it is; a regular file only ever by renaming.
            fd = open(FPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ELOOP)
                throw Exception(Format("File %s is a symbolic link; %s does not write through one", FName.c_str(),
                                       FCommand));  // it became one meanwhile
        } else {
            fd = FTemporary.Create(FPath);
        }
        if (fd < 0)
            throw Exception(Format("Cannot create file %s: %s", FName.c_str(), std::strerror(errno)));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        if (!IsStandardOutput())
            close(fd);
        RemoveTemporary();
        throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(error)));
    }
    FRegular = S_ISREG(info.st_mode);
    FPipe = S_ISFIFO(info.st_mode);
    FFd.store(fd);
}

void OutputFile::Queue(const std::vector<uint8_t>& message)
{
    FWaiting.push_back(message);
    FWaitingBytes += message.size();
}

// A pipe holds its bytes in pages, each written at most once and read from its front, so a
// message fits when the pages it needs are free. The pages in use are counted high: every
// message still in the pipe may end in a page of its own, and the first may be read in part.
bool OutputFile::PipeHasRoomFor(size_t bytes)
{
    const int fd = FFd.load();
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    int unread = 0;
    if (capacity <= 0 || ioctl(fd, FIONREAD, &unread) != 0)
        return false;
    const uint64_t consumed = FPipeWritten - std::min<uint64_t>(FPipeWritten, static_cast<uint64_t>(unread));
    while (!FPipeEnds.empty() && FPipeEnds.front() <= consumed)
        FPipeEnds.pop_front();
    const size_t needed = (bytes + page - 1) / page;
    const size_t used =
        unread == 0 ? 0 : (static_cast<size_t>(unread) + page - 1) / page + FPipeEnds.size() + 1;
    auto pages = static_cast<size_t>(capacity) / page;
    if (needed + 2 > pages) {
        // Longer than the pipe holds: it is made larger where the system lets it.
        size_t wanted = page;
        while (wanted < (needed + 2) * page)
            wanted *= 2;
        if (wanted <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
            fcntl(fd, F_SETPIPE_SZ, static_cast<int>(wanted)) >= 0)
            capacity = fcntl(fd, F_GETPIPE_SZ);
        pages = capacity > 0 ? static_cast<size_t>(capacity) / page : 0;
    }
    return used + needed <= pages;
}

short OutputFile::PollEvents()
{
    if (FWaiting.empty())
        return 0;
    if (IsPipe() && FFrontDone == 0 && !PipeHasRoomFor(FWaiting.front().size()) && FitsEver(FWaiting.front().size()))
        return 0;
    return POLLOUT;
}

void OutputFile::WriteSome()
{
    while (!FWaiting.empty()) {
        if (FRegular) {
            WriteFront(std::numeric_limits<size_t>::max());
            continue;
        }
        if (IsPipe() && FFrontDone == 0) {
            const size_t size = FWaiting.front().size();
            if (PipeHasRoomFor(size)) {
                WriteFront(size);  // the pipe takes it at once
                continue;
            }
            if (FitsEver(size))
                return;
            // Longer than the pipe can be made: written in parts, see FinishStarted.
        }
        pollfd entry {FFd.load(), POLLOUT, 0};
        if (poll(&entry, 1, 0) <= 0)
            return;
        WriteFront(PIPE_BUF);
    }
}

bool OutputFile::FitsEver(size_t bytes) const
{
    const int capacity = fcntl(FFd.load(), F_GETPIPE_SZ);
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return capacity > 0 && (bytes + page - 1) / page + 2 <= static_cast<size_t>(capacity) / page;
}

void OutputFile::Flush()
{
    while (!FWaiting.empty())
        WriteFront(std::numeric_limits<size_t>::max());
}

bool OutputFile::FinishStarted(std::chrono::milliseconds bound)
{
    if (FWaiting.empty() || FFrontDone == 0)
        return true;
    const size_t before = FWaiting.size();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (FWaiting.size() == before) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry {FFd.load(), POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(errno)));
        if (ready > 0)
            WriteFront(PIPE_BUF);
    }
    return true;
}

void OutputFile::Discard()
{
    const int fd = FFd.exchange(-1);
    if (fd < 0 || IsStandardOutput())
        return;
    close(fd);
    RemoveTemporary();
}

void OutputFile::Close()
{
    const int fd = FFd.load();
    if (fd < 0 || IsStandardOutput()) {
        FFd.store(-1);
        return;
    }
    // On disk before it has its name, so that FILE is whole also after a crash of the machine.
    // An unnamed temporary file is named by its descriptor: that stays open, and Abandon may
    // still put the file into place, until it is.
    int error = FTemporary.Made() && fsync(fd) != 0 ? errno : 0;
    if (error != 0) {
        RemoveTemporary();
    } else {
        try {
            PutIntoPlace();
        } catch (const std::exception&) {
            CloseFd(fd);
            throw;
        }
    }
    if (CloseFd(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(error)));
}

int OutputFile::CloseFd(int fd)
{
    std::lock_guard lock(FWriteMutex);  // against an Abandon that uses it
    FFd.store(-1);
    return close(fd);
}

void OutputFile::Abandon()
{
    if (IsStandardOutput() || !FTemporary.Made())
        return;
    std::lock_guard lock(FWriteMutex);
    const int fd = FFd.load();
    if (fd < 0)
        return;
    if (!FBegun.load() || FCommitted == 0) {
        RemoveTemporary();
        return;
    }
    [[maybe_unused]] const int cut = ftruncate(fd, FCommitted);
    try {
        PutIntoPlace();
    } catch (const std::exception&) {
    }
}

// Without --force a FILE that appeared meanwhile is not replaced: what came stays in a
// temporary file of its own, and the text says where.
void OutputFile::PutIntoPlace()
{
    if (!FTemporary.Made() || FPlaced.exchange(true))
        return;
    const int error = FTemporary.Place(FForce);
    if (error == 0)
        return;
    if (error == EEXIST) {
        const std::string kept = FTemporary.Keep();
        if (!kept.empty())
            throw Exception(Format("File %s appeared while %s wrote; what came is in %s", FName.c_str(), FCommand,
                                   ShownText(kept).c_str()));
        const int keepError = errno;
        FTemporary.Remove();
        throw Exception(Format("File %s appeared while %s wrote; what came could not be kept: %s", FName.c_str(),
                               FCommand, std::strerror(keepError)));
    }
    FTemporary.Remove();
    throw Exception(Format("Cannot write file %s: %s", FName.c_str(), std::strerror(error)));
}

void OutputFile::RemoveTemporary()
{
    if (FTemporary.Made() && !FPlaced.exchange(true))
        FTemporary.Remove();
}

void OutputFile::WriteFront(size_t most)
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
    FPipeWritten += count;
    if (FFrontDone < message.size())
        return;
    FCommitted += static_cast<off_t>(message.size());
    FWaitingBytes -= message.size();
    FFrontDone = 0;
    if (IsPipe())
        FPipeEnds.push_back(FPipeWritten);
    FWaiting.pop_front();
}

}  // namespace cli

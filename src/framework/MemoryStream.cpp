#include "MemoryStream.h"

#include "Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
const char* const kOutOfMemory = "Out of memory while expanding memory stream";
const char* const kReadError = "Stream read error";

// " (256 MiB)" for a whole number of MiB, else nothing.
std::string SizeInMiB(int64_t bytes)
{
    constexpr int64_t kMiB = 1024 * 1024;
    return bytes > 0 && bytes % kMiB == 0 ? " (" + std::to_string(bytes / kMiB) + " MiB)" : std::string();
}
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : FMemory(std::exchange(other.FMemory, nullptr)),
      FSize(std::exchange(other.FSize, 0)),
      FCapacity(std::exchange(other.FCapacity, 0)),
      FPosition(std::exchange(other.FPosition, 0))
{
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept
{
    if (this != &other) {
        std::free(FMemory);
        FMemory = std::exchange(other.FMemory, nullptr);
        FSize = std::exchange(other.FSize, 0);
        FCapacity = std::exchange(other.FCapacity, 0);
        FPosition = std::exchange(other.FPosition, 0);
    }
    return *this;
}

void TMemoryStream::Reserve(size_t capacity)
{
    if (capacity <= FCapacity)
        return;
    void* grown = std::realloc(FMemory, capacity);
    if (grown == nullptr)
        throw Exception(kOutOfMemory);
    FMemory = static_cast<uint8_t*>(grown);
    FCapacity = capacity;
}

void TMemoryStream::SetSize(int64_t size)
{
    if (size < 0)
        size = 0;
    const auto newSize = static_cast<size_t>(size);
    if (newSize == 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
    } else if (newSize > FCapacity) {
        Reserve(newSize);
    } else if (newSize < FCapacity / 2) {
        // Shrinking a lot gives memory back; a failed shrink just keeps the block.
        if (void* shrunk = std::realloc(FMemory, newSize)) {
            FMemory = static_cast<uint8_t*>(shrunk);
            FCapacity = newSize;
        }
    }
    FSize = newSize;
    if (FPosition > size)
        FPosition = size;
}

void TMemoryStream::Clear()
{
    SetSize(0);
    FPosition = 0;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition >= Size())
        return 0;
    const int64_t n = std::min(count, Size() - FPosition);
    std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

void TMemoryStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count > 0 && Read(buffer, count) != count)
        throw Exception(kReadError);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const auto end = static_cast<size_t>(FPosition + count);
    if (end > FCapacity) {
        // Grow geometrically so byte-by-byte writes stay linear.
        size_t want = FCapacity < 64 ? 64 : FCapacity + FCapacity / 2;
        if (want < end)
            want = end;
        Reserve(want);
    }
    if (static_cast<size_t>(FPosition) > FSize)
        std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition) - FSize);
    std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    if (end > FSize)
        FSize = end;
    return count;
}

void TMemoryStream::LoadFromFile(const std::string& fileName, int64_t limit, int stop)
{
    // Without waiting, a FIFO opens at once: its writer is waited for in reading, where `stop` is watched.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | (stop >= 0 ? O_NONBLOCK : 0));
    if (fd < 0)
        throw Exception(Format("Cannot open file %s: %s", fileName.c_str(), std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw Exception(Format("Cannot open file %s: %s", fileName.c_str(), std::strerror(errno)));
    if (S_ISDIR(st.st_mode))
        throw Exception(Format("Cannot open file %s: %s", fileName.c_str(), std::strerror(EISDIR)));
    LoadFromDescriptor(fd, fileName, limit, stop);
}

void TMemoryStream::LoadFromDescriptor(int fd, const std::string& name, int64_t limit, int stop)
{
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A regular file says how long it is; what it says is only where reading starts out:
    // everything up to its end is read, for pipes, FIFOs and devices (which say 0) as well.
    // From where the descriptor stands: standard input may have been read from before.
    const off_t at = regular ? ::lseek(fd, 0, SEEK_CUR) : 0;
    const int64_t expected =
        regular ? std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - std::max<off_t>(at, 0)) : 0;
    const auto readError = [&name](const std::string& why) {
        return Exception(Format("%s in %s: %s", kReadError, name.c_str(), why.c_str()));
    };

    const auto tooLarge = [&name, limit] {
        return Exception(Format("%s holds more than %lld bytes%s: too large to load", name.c_str(),
                                static_cast<long long>(limit), SizeInMiB(limit).c_str()));
    };
    if (expected > limit)
        throw tooLarge();  // said at once, without reading it all first

    TMemoryStream fresh;
    // One byte more than expected, so that the end is found without growing.
    fresh.Reserve(static_cast<size_t>(std::min(expected, limit)) + 1);
    int64_t done = 0;
    for (;;) {
        if (static_cast<size_t>(done) == fresh.FCapacity) {
            if (done > limit)
                throw tooLarge();
            const int64_t room = std::max<int64_t>(64 * 1024, done);  // doubles: linear overall
            fresh.Reserve(static_cast<size_t>(std::min(done + room, limit + 1)));
        }
        if (stop >= 0 && !regular) {
            // Data, the end (a FIFO's writer gone) or `stop`, whichever comes first. A FIFO
            // that has had no writer yet is not at its end: poll waits for one.
            pollfd wait[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(wait, 2, -1) < 0 && errno != EINTR)
                throw readError(std::strerror(errno));
            if (wait[1].revents != 0)
                throw Exception(Format("Reading %s was stopped", name.c_str()));
            if (wait[0].revents == 0)
                continue;
        }
        const ssize_t n = ::read(fd, fresh.FMemory + done, fresh.FCapacity - static_cast<size_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop < 0) {
                pollfd wait{fd, POLLIN, 0};
                (void)::poll(&wait, 1, -1);  // a descriptor left non-blocking by whoever gave it to us
            }
            continue;
        }
        if (n < 0)
            throw readError(std::strerror(errno));
        if (n == 0)
            break;
        done += n;
        fresh.FSize = static_cast<size_t>(done);
    }
    if (done > limit)
        throw tooLarge();
    if (done < expected)
        throw readError(Format("it ended after %lld of its %lld bytes (it became shorter while it was read)",
                               static_cast<long long>(done), static_cast<long long>(expected)));
    fresh.FSize = static_cast<size_t>(done);
    fresh.FPosition = 0;
    *this = std::move(fresh);
}

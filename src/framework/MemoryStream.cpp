#include "MemoryStream.h"

#include "Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
const char* const kOutOfMemory = "Out of memory while expanding memory stream";
const char* const kReadError = "Stream read error";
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

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Exception(Format("Cannot open file %s", fileName.c_str()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        throw Exception(Format("Cannot open file %s", fileName.c_str()));

    const int64_t size = st.st_size;
    SetSize(size);
    FPosition = 0;
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, FMemory + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Exception(kReadError);
        done += n;
    }
}

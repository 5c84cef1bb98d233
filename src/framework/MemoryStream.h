// A growable block of bytes with a read/write position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TMemoryStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream();
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    TMemoryStream(TMemoryStream&& other) noexcept;
    TMemoryStream& operator=(TMemoryStream&& other) noexcept;

    // Current position, 0 .. Size (it may be set past the end; reads there give nothing).
    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t position) { FPosition = position < 0 ? 0 : position; }
    int64_t Size() const { return static_cast<int64_t>(FSize); }
    // The bytes themselves; null while the stream has never held anything.
    uint8_t* Memory() { return FMemory; }
    const uint8_t* Memory() const { return FMemory; }

    // New size; grows or shrinks the memory, keeps the bytes up to the new size.
    // The position is moved back to the new size when it stood behind it.
    // Raises "Out of memory while expanding memory stream" when memory cannot be had.
    void SetSize(int64_t size);
    // Size 0, memory released, position 0.
    void Clear();
    // Copies up to count bytes from the position; gives how many were copied.
    int64_t Read(void* buffer, int64_t count);
    // Reads exactly count bytes or raises "Stream read error".
    void ReadBuffer(void* buffer, int64_t count);
    // Writes count bytes at the position, growing as needed; gives count.
    int64_t Write(const void* buffer, int64_t count);
    // Replaces the content by everything the file gives up to its end (a pipe, a FIFO or a
    // device as well as a regular file); position 0. On an error the content stays as it was.
    // Raises "Cannot open file <name>: <the system's reason>" (a folder is "Is a directory"),
    // "Stream read error in <name>: <the system's reason>", the same with "it ended after N of
    // its M bytes ..." for a file that became shorter while it was read, "<name> holds more
    // than <limit> bytes ...: too large to load" past `limit` bytes (so an endless device
    // such as /dev/zero ends), or "Out of memory while expanding memory stream".
    // With a `stop` descriptor the wait is given up once that is readable ("Reading <name> was
    // stopped"): the file is opened without waiting for a FIFO's writer, and every wait for data
    // watches `stop` too.
    void LoadFromFile(const std::string& fileName, int64_t limit = kNoLimit, int stop = -1);
    // The same from an open descriptor (standard input, say), read from where it stands to its
    // end and left open; `name` stands for it in the texts.
    void LoadFromDescriptor(int fd, const std::string& name, int64_t limit = kNoLimit, int stop = -1);

    static constexpr int64_t kNoLimit = INT64_MAX - 1;

private:
    void Reserve(size_t capacity);

    uint8_t* FMemory = nullptr;
    size_t FSize = 0;
    size_t FCapacity = 0;
    int64_t FPosition = 0;
};

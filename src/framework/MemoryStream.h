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
    // Replaces the content by the whole file; position 0.
    // Raises "Cannot open file %s", "Out of memory while expanding memory stream" or "Stream read error".
    void LoadFromFile(const std::string& fileName);

private:
    void Reserve(size_t capacity);

    uint8_t* FMemory = nullptr;
    size_t FSize = 0;
    size_t FCapacity = 0;
    int64_t FPosition = 0;
};

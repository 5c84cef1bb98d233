// Any text reads without error into bytes that the written form gives back exactly.
#include "MemoryStream.h"
#include "SysExText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TMemoryStream stream;
    // The stream starts with 16 bytes and its position at their end, so the size and position
    // check fails unless StrToSysExStream replaces the content and rewinds.
    stream.Write("previous content", 16);
    StrToSysExStream(text, &stream);

    size_t kept = 0;
    for (const char c : text)
        kept += c != ' ';
    // Two characters other than spaces make one byte, and an odd last one is dropped: "F0 4" keeps
    // 3, giving 1 byte.
    if (stream.Size() != static_cast<int64_t>(kept / 2) || stream.Position() != 0)
        std::abort();

    const std::string written = SysExStreamToStr(&stream);
    // The written form takes three characters a byte, so 2 bytes give 6.
    if (written.size() != 3 * (kept / 2))
        std::abort();
    TMemoryStream again;
    StrToSysExStream(written, &again);
    if (again.Size() != stream.Size() ||
        (stream.Size() > 0 && std::memcmp(again.Memory(), stream.Memory(), static_cast<size_t>(stream.Size())) != 0))
        std::abort();
    return 0;
}

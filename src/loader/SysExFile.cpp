#include "SysExFile.h"

#include "MemoryStream.h"

#include <unistd.h>
#include <utility>

namespace loader {

void LoadSysExFile(TMemoryStream& target, const std::string& path, int stop)
{
    TMemoryStream fresh;
    fresh.LoadFromFile(path, kMaxSysExFileSize, stop);
    fresh.SetPosition(0);
    target = std::move(fresh);
}

void LoadSysExStandardInput(TMemoryStream& target)
{
    TMemoryStream fresh;
    fresh.LoadFromDescriptor(STDIN_FILENO, "standard input", kMaxSysExFileSize);
    fresh.SetPosition(0);
    target = std::move(fresh);
}

std::string BareFileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

MessageLayout CutMessages(const uint8_t* bytes, int64_t size)
{
    MessageLayout layout;
    int64_t start = 0;
    for (int64_t i = 0; i < size; ++i) {
        if (bytes[i] == 0xF7) {
            layout.messages.push_back({start, i + 1 - start});
            start = i + 1;
        }
    }
    layout.messageBytes = start;
    layout.trailingBytes = size - start;
    return layout;
}

MessageLayout CutMessages(const TMemoryStream& stream) { return CutMessages(stream.Memory(), stream.Size()); }

}  // namespace loader

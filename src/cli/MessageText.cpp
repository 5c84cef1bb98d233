#include "MessageText.h"

#include "Bcl.h"

#include <cstdio>

namespace cli {

namespace {
constexpr int64_t kHeadBytes = 16;
constexpr int64_t kTailBytes = 4;

void AppendHex(std::string& text, const uint8_t* bytes, int64_t from, int64_t to)
{
    char hex[4];
    for (int64_t i = from; i < to; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        if (!text.empty() && text.back() != ' ')
            text += ' ';
        text += hex;
    }
}
}  // namespace

std::string HexOf(const uint8_t* bytes, int64_t size)
{
    std::string text;
    if (size <= kWholeHexBytes) {
        AppendHex(text, bytes, 0, size);
        return text;
    }
    AppendHex(text, bytes, 0, kHeadBytes);
    text += " ... ";
    AppendHex(text, bytes, size - kTailBytes, size);
    return text;
}

std::string BclNoteOf(const uint8_t* bytes, int64_t size)
{
    return size < 0 ? std::string() : loader::BclAnnotation(bytes, static_cast<size_t>(size));
}

std::string ControllerOfRevLine(const std::string& line)
{
    const std::string rev = loader::kRevLinePrefix;
    if (line.rfind(rev, 0) != 0)
        return {};
    const char kind = line.size() > rev.size() ? line[rev.size()] : '\0';
    if (kind == 'R')
        return "BCR-2000";
    if (kind == 'F')
        return "BCF-2000";
    return line;
}

}  // namespace cli

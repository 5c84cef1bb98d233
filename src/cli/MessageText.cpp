/*
 * Turns message bytes into the short texts printed on one line: a hex dump through AppendHex, and
 * BCL notes and controller names through the bcl functions.
 */
#include "MessageText.h"

#include "Bcl.h"
#include "ShownText.h"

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
        // The text's last character decides the separator: after " ... " no second space is added,
        // so the tail follows with one space.
        if (!text.empty() && text.back() != ' ')
            text += ' ';
        text += hex;
    }
}
}  // namespace

std::string HexOf(const uint8_t* bytes, int64_t size)
{
    std::string text;
    // 32 bytes are shown whole; of 33, the first 16 and last 4 appear and 13 are left out.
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
    // A negative size would become a huge size_t in the cast, so it gives an empty note first.
    return size < 0 ? std::string() : ShownText(bcl::BclAnnotation(bytes, static_cast<size_t>(size)));
}

std::string BclNoteOf(const bcl::BclLine& line) { return ShownText(bcl::AnnotationOf(line)); }

std::string ControllerOfRevLine(const std::string& line)
{
    if (!bcl::IsRevLine(line))
        return {};
    const auto model = bcl::RevModel(line);
    return model ? bcl::ModelName(*model) : ShownText(line);
}

}  // namespace cli

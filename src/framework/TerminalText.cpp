#include "TerminalText.h"

#include <cstdio>

namespace framework {

namespace {

bool Continues(unsigned byte, unsigned low = 0x80, unsigned high = 0xBF)
{
    return byte >= low && byte <= high;
}

// The length of the UTF-8 character that begins at text[i], 0 when no whole and well-formed one
// does (a stray continuation byte, a cut or overlong sequence, a surrogate, past U+10FFFF).
size_t CharacterLength(const std::string& text, size_t i)
{
    const auto at = [&text, i](size_t k) -> unsigned { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0U; };
    const unsigned lead = at(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return Continues(at(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return Continues(at(1), low, high) && Continues(at(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return Continues(at(1), low, high) && Continues(at(2)) && Continues(at(3)) ? 4 : 0;
    }
    return 0;
}

std::string Escaped(const std::string& text, bool backslash)
{
    std::string shown;
    shown.reserve(text.size());
    const auto hex = [&shown](unsigned char byte) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        shown += code;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' && backslash)
            shown += "\\\\";
        else if (c == '\t')
            shown += "\\t";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (byte < 0x20 || byte == 0x7F)
            hex(byte);
        else if (byte < 0x80)
            shown += c;
        else if (const size_t length = CharacterLength(text, i); length == 0) {
            // No UTF-8: a byte such as 9B, which a terminal of an 8-bit character set takes as CSI.
            hex(byte);
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: the C1 controls, which a UTF-8 terminal acts on as it does on ESC.
            hex(byte);
            hex(static_cast<unsigned char>(text[++i]));
        } else {
            shown.append(text, i, length);
            i += length - 1;
        }
    }
    return shown;
}

}  // namespace

std::string ShownText(const std::string& text) { return Escaped(text, false); }

std::string ShownPortName(const std::string& name) { return Escaped(name, true); }

}  // namespace framework

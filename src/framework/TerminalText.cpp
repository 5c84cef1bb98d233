#include "TerminalText.h"

#include <cstdio>

namespace framework {

namespace {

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
        else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: the C1 controls, which a UTF-8 terminal acts on as it does on ESC.
            hex(byte);
            hex(static_cast<unsigned char>(text[++i]));
        } else
            shown += c;
    }
    return shown;
}

}  // namespace

std::string ShownText(const std::string& text) { return Escaped(text, false); }

std::string ShownPortName(const std::string& name) { return Escaped(name, true); }

}  // namespace framework

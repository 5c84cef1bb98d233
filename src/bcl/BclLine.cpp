/*
 * Wraps BCL text lines in SysEx messages, reads them back, and recognises the $rev and $end lines
 * of a BCL text. Framing and the checks on the envelope are left to BcFrame; this code adds the
 * line index and the character rules.
 */
#include "BclLine.h"

#include <cctype>

namespace bcl {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line without the blanks around it.
std::string Trimmed(const std::string& line)
{
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
        ++first;
    size_t last = line.size();
    while (last > first && IsBlank(line[last - 1]))
        --last;
    return line.substr(first, last - first);
}

}  // namespace

bool IsLineCharacter(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; }

Bytes FrameBclLine(int index, const std::string& text, uint8_t device, uint8_t model)
{
    Bytes data;
    data.reserve(2 + text.size());
    // The index travels as two 7-bit halves: 300 goes out as 2 and 44, and ParseBclLine gets 2 *
    // 128 + 44 back. Bits above 16383 are dropped.
    data.push_back(static_cast<uint8_t>((index >> 7) & 0x7F));
    data.push_back(static_cast<uint8_t>(index & 0x7F));
    // Characters are not checked here; one above 7F makes Frame throw.
    for (const char c : text)
        data.push_back(static_cast<uint8_t>(c));
    return Frame(device, model, Command::BclLine, data);
}

std::optional<BclLine> ParseBclLine(const BcMessage& message)
{
    if (message.command != static_cast<uint8_t>(Command::BclLine) || message.data.size() < 2)
        return std::nullopt;
    BclLine line{message.device, message.model, message.data[0] << 7 | message.data[1], {}};
    for (size_t i = 2; i < message.data.size(); ++i) {
        // One character outside the printable set rejects the whole message, not just that
        // character.
        if (!IsLineCharacter(message.data[i]))
            return std::nullopt;
        line.text.push_back(static_cast<char>(message.data[i]));
    }
    return line;
}

std::optional<BclLine> ParseBclLine(const uint8_t* bytes, size_t size)
{
    const auto message = ParseBcMessage(bytes, size);
    return message ? ParseBclLine(*message) : std::nullopt;
}

std::string AnnotationOf(const BclLine& line) { return "BCL " + std::to_string(line.index) + ": " + line.text; }

std::string BclAnnotation(const uint8_t* bytes, size_t count)
{
    const auto line = ParseBclLine(bytes, count);
    return line ? AnnotationOf(*line) : std::string();
}

bool IsRevLine(const std::string& line)
{
    const std::string trimmed = Trimmed(line);
    // The trimmed line cannot end in a blank, so a blank after "$rev" means an argument follows.
    // RevModel relies on this when it reads argument[0].
    return trimmed.rfind("$rev", 0) == 0 && trimmed.size() > 4 && IsBlank(trimmed[4]);
}

std::optional<uint8_t> RevModel(const std::string& line)
{
    if (!IsRevLine(line))
        return std::nullopt;
    const std::string argument = Trimmed(Trimmed(line).substr(4));
    // Just the first letter counts, in either case: "$rev r2000" gives the BCR-2000. The keyword
    // itself must be lower case.
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[0])));
    if (kind == 'R')
        return kModelBcr2000;
    if (kind == 'F')
        return kModelBcf2000;
    return std::nullopt;
}

bool IsEndLine(const std::string& line) { return Trimmed(line) == "$end"; }

}  // namespace bcl

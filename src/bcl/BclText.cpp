/*
 * Tells a BCL text from SysEx by its first significant byte, splits a text into numbered and
 * indexed lines, and joins lines into a text again. ContentOf and ReadBclText share TextStart, so
 * both pass over the same byte-order mark. The reader makes one pass over the bytes; a line end or
 * the end of the text hands the gathered characters to the result.
 */
#include "BclText.h"

#include "BclLine.h"
#include "Exception.h"

namespace bcl {

namespace {

constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

bool IsPrintable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool IsBlankOrLineEnd(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the text begins: after a UTF-8 byte-order mark, when there is one.
size_t TextStart(const uint8_t* bytes, size_t size)
{
    if (size >= 3 && bytes[0] == kByteOrderMark[0] && bytes[1] == kByteOrderMark[1] && bytes[2] == kByteOrderMark[2])
        return 3;
    return 0;
}

}  // namespace

FileContent ContentOf(const uint8_t* bytes, size_t size)
{
    size_t i = TextStart(bytes, size);
    const bool marked = i > 0;
    while (i < size && IsBlankOrLineEnd(bytes[i]))
        ++i;
    // Reaching the end means an empty file or nothing but blanks, which counts as text.
    if (i == size || IsPrintable(bytes[i]))
        return FileContent::BclText;
    if (bytes[i] == 0xF0 && !marked)
        return FileContent::SysEx;
    // A file that starts in the middle of a message, say 10 F7 F0, begins with a data byte and
    // still counts as SysEx because of its F7.
    if (!marked)
        for (size_t k = 0; k < size; ++k)
            if (bytes[k] == 0xF7)
                return FileContent::SysEx;
    return FileContent::Neither;
}

std::vector<TextLine> ReadBclText(const uint8_t* bytes, size_t size, const std::string& name)
{
    std::vector<TextLine> lines;
    int number = 1;
    int index = 0;
    int blockStart = 0;  // the text line of the block's first BCL line
    std::string text;
    size_t i = TextStart(bytes, size);
    size_t lineStart = i;
    const auto endLine = [&] {
        // An empty line raises the line number but takes no index, so a block's indexes have no
        // gaps.
        if (!text.empty()) {
            if (index == 0)
                blockStart = number;
            // Index 16383 still passes; the line that would get 16384 raises.
            if (index >= kMaxBlockLines)
                throw Exception(Format("%s, line %d: the block that begins at line %d has more than %d lines "
                                       "(a BCL message index has 14 bits)",
                                       name.c_str(), number, blockStart, kMaxBlockLines));
            // Asked before the move below, which leaves text with an unspecified value.
            const bool end = IsEndLine(text);
            lines.push_back({number, index, std::move(text)});
            index = end ? 0 : index + 1;
            text.clear();
        }
        ++number;
    };
    for (; i < size; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\n') {
            endLine();
            lineStart = i + 1;
        } else if (c == '\r') {
            endLine();
            if (i + 1 < size && bytes[i + 1] == '\n')
                ++i;
            lineStart = i + 1;
        } else if (IsLineCharacter(c)) {
            text.push_back(static_cast<char>(c));
        } else {
            // Columns count bytes from 1; the byte-order mark is no column of the first line.
            const size_t column = i - lineStart + 1;
            throw Exception(Format("%s, line %d, column %zu: character %02X (hex) is not printable ASCII",
                                   name.c_str(), number, column, c));
        }
    }
    // The last line may lack a line end; after a final LF the text is empty and this adds no line.
    endLine();
    return lines;
}

std::string WriteBclText(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty())
            throw Exception(Format("BCL line %zu is empty: a BCL text file has no empty lines", i + 1));
        // An LF or CR within a line would make it two lines when read back.
        for (const char c : line)
            if (!IsLineCharacter(static_cast<uint8_t>(c)))
                throw Exception(Format("BCL line %zu holds the byte %02X (hex), which a BCL text file cannot hold",
                                       i + 1, static_cast<unsigned>(static_cast<uint8_t>(c))));
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace bcl

// BCL text files, as owners of these controllers keep their presets: one BCL line per text
// line, from "$rev R1" (or "F1") to "$end". Reading one into its BCL lines, writing lines as
// one, and telling such a file from a SysEx file by its content (never by its name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bcl {

// What a file holds, by its content.
enum class FileContent {
    SysEx,    // its first byte that is not a blank or a line end is F0; or, when that byte is
              // no printable ASCII either, the file holds an F7 somewhere (a message follows)
    BclText,  // that byte is a printable ASCII character, or there is none (an empty file, only
              // blank lines); a UTF-8 byte-order mark before it is passed over
    Neither,  // that byte is neither F0 nor printable ASCII, and the file holds no F7
};
FileContent ContentOf(const uint8_t* bytes, size_t size);

// The most lines of one block: its indexes are 0 to 16383 (14 bits).
constexpr int kMaxBlockLines = 16384;

// One BCL line of a text and where it stands.
struct TextLine {
    int number = 0;  // its line in the text, from 1
    int index = 0;   // its message index: from 0, again from 0 after each "$end" line
    std::string text;
    bool operator==(const TextLine&) const = default;
};

// The BCL lines of a text: each line that is not empty once its line end (LF, CR LF or CR) is
// removed, exactly as it stands (blanks and tabs kept), with its index; a UTF-8 byte-order mark
// at the start is passed over. `name` (the file as the user named it) starts each error:
// "<name>, line 7, column 12: character E2 (hex) is not printable ASCII" for a byte that is not
// printable ASCII, a tab or a line end; "<name>, line 16387: the block that begins at line 3 has
// more than 16384 lines (a BCL message index has 14 bits)".
std::vector<TextLine> ReadBclText(const uint8_t* bytes, size_t size, const std::string& name);

// The text of `lines`: each line and an LF, in order. A line that a text cannot hold raises:
// "BCL line 4 is empty: a BCL text file has no empty lines", "BCL line 4 holds the byte 0D
// (hex), which a BCL text file cannot hold" (anything but printable ASCII and tabs).
std::string WriteBclText(const std::vector<std::string>& lines);

}  // namespace bcl

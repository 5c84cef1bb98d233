// How patchloft-cli shows one message on a line: its bytes in hex, long ones shortened in the
// middle, and the text line of a BCL message.
#pragma once

#include <cstdint>
#include <string>

namespace bcl {
struct BclLine;
}

namespace cli {

// Messages up to this many bytes are shown whole.
constexpr int64_t kWholeHexBytes = 32;

// "F0 01 F7"; longer than kWholeHexBytes: the first 16 bytes, " ... ", the last 4.
std::string HexOf(const uint8_t* bytes, int64_t size);

// "BCL 3: $store $05" for a BCL message, else "". The line's text is escaped (ShownText): a
// tab shows as "\t", as in every text of the unit or a file that patchloft-cli prints.
std::string BclNoteOf(const uint8_t* bytes, int64_t size);
std::string BclNoteOf(const bcl::BclLine& line);

// The controller a first BCL line names: "$rev R1" -> "BCR-2000", "$rev F1" -> "BCF-2000";
// "" when the line is no "$rev" line, the line itself (escaped) when it names neither.
std::string ControllerOfRevLine(const std::string& line);

}  // namespace cli

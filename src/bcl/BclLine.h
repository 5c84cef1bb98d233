// One BCL line framed as one SysEx message (command 20), and parsed back:
// F0 00 20 32 <device> <model> 20 <index high> <index low> <the line's characters> F7.
#pragma once

#include "BcFrame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bcl {

// The highest message index: 14 bits in two 7-bit bytes.
constexpr int kMaxLineIndex = 0x3FFF;

// A BCL line as it travels: its address, its message index and its text.
struct BclLine {
    uint8_t device = kAnyDevice;
    uint8_t model = kAnyModel;
    int index = 0;
    std::string text;
};

// The characters a BCL line holds: printable ASCII (20..7E) and the tab.
bool IsLineCharacter(uint8_t c);

// The message of line `text` with `index` to `device` and `model`: 10 + text length bytes, the
// index split as (index >> 7) & 7F, index & 7F. A byte of the text above 7F raises "SysEx data
// byte out of range".
Bytes FrameBclLine(int index, const std::string& text, uint8_t device = kAnyDevice, uint8_t model = kAnyModel);
inline Bytes FrameBclLine(const BclLine& line) { return FrameBclLine(line.index, line.text, line.device, line.model); }

// The line a message carries when it is one BCL line (a whole Behringer message of command 20
// from any device and model, two index bytes, only line characters); nothing otherwise.
std::optional<BclLine> ParseBclLine(const BcMessage& message);
std::optional<BclLine> ParseBclLine(const uint8_t* bytes, size_t size);
inline std::optional<BclLine> ParseBclLine(const Bytes& bytes) { return ParseBclLine(bytes.data(), bytes.size()); }

// "BCL <index>: <line>" for a BCL message, empty for any other: what the programs hand the
// monitor to print after a message's bytes. The line's text is as it came (a tab stays a tab);
// whatever prints it escapes it for the terminal.
std::string AnnotationOf(const BclLine& line);
std::string BclAnnotation(const uint8_t* bytes, size_t count);

// The model a "$rev" line names: "$rev R1" BCR-2000, "$rev F1" BCF-2000 (blanks around, either
// case); nothing for another line.
std::optional<uint8_t> RevModel(const std::string& line);
// True for a line that begins with "$rev" and a blank (whatever follows), blanks before it.
bool IsRevLine(const std::string& line);
// True for the line that ends a block: "$end", blanks around it allowed.
bool IsEndLine(const std::string& line);

}  // namespace bcl

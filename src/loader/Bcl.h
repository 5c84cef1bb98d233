// BCL, the text command language of the Behringer BCR-2000 and BCF-2000: one line framed
// as one SysEx message, and the three-line sequence that stores the controller's setup in
// a preset. Plain C++: no Qt.
#pragma once

#include "Sending.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class TMemoryStream;

namespace loader {

enum class Controller { BCR2000, BCF2000 };

// Presets a controller stores into.
constexpr int kFirstPreset = 1;
constexpr int kLastPreset = 32;

// The seven bytes before the message index: F0, Behringer (00 20 32), any device (7F),
// any model (7F), command "BCL line" (20).
constexpr std::array<uint8_t, 7> kBclHeader{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20};

// Empties `stream` and writes the BCL message of `line` with `index`: the header,
// (index >> 7) & 7F, index & 7F, the line's bytes, F7 (10 + line length bytes). Position: its end.
void FrameBclLine(TMemoryStream& stream, const std::string& line, int index);

// Frames `line` with `messageIndex` into `stream`, sends it as one SysEx on `port`, then adds 1
// to `messageIndex`. A send that raises leaves `messageIndex` as it was.
void SendBclLine(TMemoryStream& stream, const std::string& line, int& messageIndex, int port,
                 const SendHooks& hooks = {});

// How the first line of the store sequence begins: "$rev ".
extern const char* const kRevLinePrefix;
// The first line of the store sequence: "$rev R1" (BCR-2000) or "$rev F1" (BCF-2000).
std::string RevLine(Controller controller);
// "$store $" and the preset in upper-case hex, at least two digits: 5 -> "$store $05", 10 -> "$store $0A".
std::string StoreLine(int preset);
// The last line: "$end".
std::string EndLine();
// The three lines in order. Raises "Preset must be 1 to 32 (<preset>)" outside 1..32.
std::array<std::string, 3> StoreSequenceLines(int preset, Controller controller);

// The store sequence: empties `packet`, sets `messageIndex` to 0, then for each of the three
// lines sets `bclLine` to it and sends it with SendBclLine (no pause between them). Afterwards
// `bclLine` is "$end", `messageIndex` 3 and `packet` holds the last message. A send error raises
// and stops the sequence there. Raises "Preset must be 1 to 32 (<preset>)" before sending anything.
void StoreSequence(TMemoryStream& packet, std::string& bclLine, int& messageIndex, int preset,
                   Controller controller, int port, const SendHooks& hooks = {});

// The text line and index of a BCL message, when `bytes` is one (header as kBclHeader but with
// any device and model byte, printable ASCII text, F7 at the end); false otherwise.
bool ParseBclMessage(const uint8_t* bytes, int64_t size, int& index, std::string& line);

// "BCL <index>: <line>" for a BCL message, empty for any other: what the programs hand the
// monitor to print after a message's bytes.
std::string BclAnnotation(const uint8_t* bytes, size_t count);

}  // namespace loader

// The three BCL lines that make a BCR-2000/BCF-2000 store its current setup into a preset:
// "$rev R1" (or "$rev F1"), "$store $NN", "$end".
#pragma once

#include "BcFrame.h"

#include <array>
#include <string>
#include <vector>

namespace bcl {

// Presets a controller stores into.
constexpr int kFirstPreset = 1;
constexpr int kLastPreset = 32;

// The first line: "$rev R1" (BCR-2000) or "$rev F1" (BCF-2000).
std::string RevLine(Controller controller);
// "$store $" and the preset in upper-case hex, at least two digits: 5 -> "$store $05", 10 -> "$store $0A".
std::string StoreLine(int preset);
// The last line: "$end".
std::string EndLine();
// The three lines in order. Raises "Preset must be 1 to 32 (<preset>)" outside 1..32.
std::array<std::string, 3> StoreSequenceLines(int preset, Controller controller);

// The three messages as they go out: each line framed to any device and any model, with the
// indexes 0, 1 and 2 (51 bytes in all). Raises as StoreSequenceLines.
std::vector<Bytes> StoreSequence(int preset, Controller controller);

}  // namespace bcl

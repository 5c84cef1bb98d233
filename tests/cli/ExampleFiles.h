// The example .syx files of examples/, made here byte for byte: the generator writes them and
// a test checks that the shipped files are what it makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace examples {

using Bytes = std::vector<uint8_t>;

struct ExampleFile {
    std::string name;  // file name in examples/
    Bytes bytes;
};

// The text lines of the BCR-2000 preset, in order: "$rev R1" first, "$end" last.
std::vector<std::string> Bcr2000PresetLines();

// bcr2000-preset.syx: each line of Bcr2000PresetLines as one BCL message, indexes from 0.
Bytes Bcr2000Preset();
// bcr2000-preset.bcl: the same preset as BCL text, one line per line, LF after each.
Bytes Bcr2000PresetText();
// generic-dump.syx: four SysEx messages of the non-commercial manufacturer ID 7D.
Bytes GenericDump();
// cut-short.syx: the first six messages of the preset and the first 9 bytes of the seventh.
Bytes CutShort();

// All of them, with their names.
std::vector<ExampleFile> AllExamples();

}  // namespace examples

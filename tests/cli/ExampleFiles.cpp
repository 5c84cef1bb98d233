/*
 * Builds the example SysEx and text data in memory. The preset starts as one list of BCL lines,
 * which is then framed into messages, written as a text, or framed and cut off in the middle, so
 * the forms always describe the same preset. The generic dump is built apart from it and holds no
 * BCL lines. No state is kept between calls, so a test can write one result to a file and compare
 * the output with another.
 */
#include "ExampleFiles.h"

#include "Bcl.h"
#include "MemoryStream.h"

namespace examples {

std::vector<std::string> Bcr2000PresetLines()
{
    std::string name = "Patchloft example";
    // Pads the 17 characters with 7 spaces; a longer name would be cut to 24.
    name.resize(24, ' ');  // a preset's name has 24 characters
    std::vector<std::string> lines = {
        "$rev R1",
        "$preset",
        "  .name '" + name + "'",
        "  .snapshot off",
        "  .request off",
        "  .egroups 4",
        "  .fkeys on",
        "  .lock off",
        "  .init",
    };
    // The top row of encoders: controllers 20 to 27 on channel 1, full range.
    for (int encoder = 1; encoder <= 8; ++encoder) {
        lines.push_back("$encoder " + std::to_string(encoder));
        // 19 + 1 = 20 for the first encoder, 19 + 8 = 27 for the last.
        lines.push_back("  .easypar CC 1 " + std::to_string(19 + encoder) + " 0 127 absolute");
        lines.push_back("  .showvalue on");
        lines.push_back("  .mode 1dot");
    }
    // The first four buttons below them: controllers 102 to 105 as on/off switches.
    for (int button = 33; button <= 36; ++button) {
        lines.push_back("$button " + std::to_string(button));
        // 69 + 33 = 102 for the first button, 69 + 36 = 105 for the last.
        lines.push_back("  .easypar CC 1 " + std::to_string(69 + button) + " 127 0 toggleoff");
        lines.push_back("  .showvalue on");
    }
    lines.push_back("$end");
    return lines;
}

Bytes Bcr2000Preset()
{
    Bytes bytes;
    int index = 0;
    for (const auto& line : Bcr2000PresetLines()) {
        // Each message carries its line's place in the list, counted from 0.
        const Bytes message = bcl::FrameBclLine(index++, line);
        bytes.insert(bytes.end(), message.begin(), message.end());
    }
    return bytes;
}

Bytes Bcr2000PresetText()
{
    const std::string text = bcl::WriteBclText(Bcr2000PresetLines());
    return Bytes(text.begin(), text.end());
}

Bytes GenericDump()
{
    Bytes bytes;
    // Adds four bytes to the data: F0, 7D, the kind and F7. The data is copied as it is, so
    // callers must keep it below 0x80.
    const auto add = [&bytes](uint8_t kind, const Bytes& data) {
        bytes.insert(bytes.end(), {0xF0, 0x7D, kind});
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.push_back(0xF7);
    };
    const std::string title = "Patchloft generic dump";
    add(0x01, Bytes(title.begin(), title.end()));
    Bytes block64;
    for (int i = 0; i < 64; ++i)
        block64.push_back(static_cast<uint8_t>(i));
    add(0x02, block64);
    Bytes block300;
    for (int i = 0; i < 300; ++i)
        block300.push_back(static_cast<uint8_t>((i * 7) & 0x7F));
    // The mask keeps each value to 7 bits, as SysEx data needs: i = 19 gives 133 (0x85), stored as
    // 0x05.
    add(0x03, block300);
    // The shortest case, a message with no data.
    add(0x04, {});
    return bytes;
}

Bytes CutShort()
{
    const Bytes preset = Bcr2000Preset();
    size_t end = 0;
    int messages = 0;
    // Leaves end just past the sixth F7, at 149. The loop relies on the preset having at least six
    // messages.
    while (messages < 6)
        if (preset[end++] == 0xF7)
            ++messages;
    // Nine more bytes are the start of the seventh message up to its index, without text or F7.
    return Bytes(preset.begin(), preset.begin() + static_cast<std::ptrdiff_t>(end + 9));
}

std::vector<ExampleFile> AllExamples()
{
    return {{"bcr2000-preset.syx", Bcr2000Preset()},
            {"bcr2000-preset.bcl", Bcr2000PresetText()},
            {"generic-dump.syx", GenericDump()},
            {"cut-short.syx", CutShort()}};
}

}  // namespace examples

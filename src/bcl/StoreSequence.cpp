/*
 * Builds the lines that store a preset and frames them as messages. StoreSequence takes its lines
 * from StoreSequenceLines, so both refuse the same presets.
 */
#include "StoreSequence.h"

#include "BclLine.h"
#include "Exception.h"

namespace bcl {

std::string RevLine(Controller controller)
{
    return controller == Controller::BCR2000 ? "$rev R1" : "$rev F1";
}

std::string StoreLine(int preset) { return Format("$store $%02X", static_cast<unsigned>(preset)); }

std::string EndLine() { return "$end"; }

std::array<std::string, 3> StoreSequenceLines(int preset, Controller controller)
{
    // The range is checked here because StoreLine checks nothing: 33 would give "$store $21".
    if (preset < kFirstPreset || preset > kLastPreset)
        throw Exception(Format("Preset must be %d to %d (%d)", kFirstPreset, kLastPreset, preset));
    return {RevLine(controller), StoreLine(preset), EndLine()};
}

std::vector<Bytes> StoreSequence(int preset, Controller controller)
{
    std::vector<Bytes> messages;
    int index = 0;
    // The indexes follow the array's order, from 0.
    for (const auto& line : StoreSequenceLines(preset, controller))
        messages.push_back(FrameBclLine(index++, line));
    return messages;
}

}  // namespace bcl

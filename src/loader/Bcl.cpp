/*
 * Turns BCL text lines into SysEx messages and back. StoreSequence builds its three lines first,
 * then passes each through SendBclLine, which frames it into the caller's stream, sends it and
 * advances the caller's message index. ParseBclMessage reverses the framing, and BclAnnotation
 * formats its result.
 */
#include "Bcl.h"

#include "Deadline.h"
#include "Exception.h"
#include "MemoryStream.h"

namespace loader {

void FrameBclLine(TMemoryStream& stream, const std::string& line, int index)
{
    stream.Clear();
    stream.Write(kBclHeader.data(), static_cast<int64_t>(kBclHeader.size()));
    // SysEx data bytes must stay below 80 hex, so the index is split into two 7-bit halves: 300
    // gives 2 and 44. Higher bits are dropped, so 16384 is framed as 0.
    const uint8_t split[2] = {static_cast<uint8_t>((index >> 7) & 0x7F), static_cast<uint8_t>(index & 0x7F)};
    stream.Write(split, 2);
    if (!line.empty())
        stream.Write(line.data(), static_cast<int64_t>(line.size()));
    const uint8_t end = 0xF7;
    stream.Write(&end, 1);
}

void SendBclLine(TMemoryStream& stream, const std::string& line, int& messageIndex, int port, const SendHooks& hooks)
{
    FrameBclLine(stream, line, messageIndex);
    SendMessage(hooks, port, stream);
    messageIndex += 1;
}

const char* const kRevLinePrefix = "$rev ";

std::string RevLine(Controller controller)
{
    return std::string(kRevLinePrefix) + (controller == Controller::BCR2000 ? "R1" : "F1");
}

std::string StoreLine(int preset) { return Format("$store $%02X", static_cast<unsigned>(preset)); }

std::string EndLine() { return "$end"; }

std::array<std::string, 3> StoreSequenceLines(int preset, Controller controller)
{
    if (preset < kFirstPreset || preset > kLastPreset)
        throw Exception(Format("Preset must be %d to %d (%d)", kFirstPreset, kLastPreset, preset));
    return {RevLine(controller), StoreLine(preset), EndLine()};
}

void StoreSequence(TMemoryStream& packet, std::string& bclLine, int& messageIndex, int preset, Controller controller,
                   int port, const SendHooks& hooks)
{
    // Built before packet, bclLine and messageIndex are touched, so a preset out of range raises
    // with the caller's state unchanged.
    const auto lines = StoreSequenceLines(preset, controller);
    const framework::SmallTimerSlack slack;  // each line's cable wait ends close to its deadline
    packet.Clear();
    messageIndex = 0;
    for (const auto& line : lines) {
        bclLine = line;
        SendBclLine(packet, bclLine, messageIndex, port, hooks);
    }
}

bool ParseBclMessage(const uint8_t* bytes, int64_t size, int& index, std::string& line)
{
    // Ten bytes are the framing alone (seven of header, two of index, F7), so an empty line still
    // parses. The size test comes first because bytes[size - 1] relies on it.
    if (size < 10 || bytes[size - 1] != 0xF7)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (bytes[i] != kBclHeader[i])
            return false;
    if (bytes[6] != kBclHeader[6] || bytes[7] > 0x7F || bytes[8] > 0x7F)
        return false;
    std::string text(reinterpret_cast<const char*>(bytes + 9), static_cast<size_t>(size - 10));
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    // Both outputs are written only after every check has passed, so a false return leaves them
    // untouched. Index bytes 2 and 44 give 300 again.
    index = bytes[7] << 7 | bytes[8];
    line = std::move(text);
    return true;
}

std::string BclAnnotation(const uint8_t* bytes, size_t count)
{
    int index = 0;
    std::string line;
    if (!ParseBclMessage(bytes, static_cast<int64_t>(count), index, line))
        return {};
    return "BCL " + std::to_string(index) + ": " + line;
}

}  // namespace loader

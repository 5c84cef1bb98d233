/*
 * Loads a file or the standard input whole into a local stream and hands it to TakeMessages, which
 * judges the content, frames BCL text line by line into messages, and moves the result into the
 * caller's stream as its last step. CutMessages works apart from loading: it splits any block of
 * bytes at each F7.
 */
#include "SysExFile.h"

#include "BclLine.h"
#include "Exception.h"
#include "MemoryStream.h"

#include <unistd.h>
#include <utility>

namespace loader {

namespace {

// The first byte that is not a blank or a line end (the first byte when there is none).
uint8_t FirstByteOf(const TMemoryStream& stream)
{
    const uint8_t* bytes = stream.Memory();
    for (int64_t i = 0; i < stream.Size(); ++i)
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n')
            return bytes[i];
    // An input of blanks only, such as 0D 0A, gives its first byte 0D; an empty one gives 0
    // without touching the memory.
    return stream.Size() > 0 ? bytes[0] : 0;
}

// Moves the messages of what was read (`read`, from the file `name`) into `target`.
FileSource TakeMessages(TMemoryStream& target, TMemoryStream& read, const std::string& name)
{
    const auto size = static_cast<size_t>(read.Size());
    FileSource source;
    source.content = bcl::ContentOf(read.Memory(), size);
    if (source.content == bcl::FileContent::Neither)
        throw Exception(Format("%s is neither SysEx nor BCL text: its first byte %02X (hex) is not F0 nor printable "
                               "ASCII, and it holds no F7",
                               name.c_str(), FirstByteOf(read)));
    if (source.content == bcl::FileContent::BclText) {
        const auto lines = bcl::ReadBclText(read.Memory(), size, name);
        TMemoryStream messages;
        for (const auto& line : lines) {
            const bcl::Bytes message = bcl::FrameBclLine(line.index, line.text);
            messages.Write(message.data(), static_cast<int64_t>(message.size()));
            source.textLines.push_back(line.number);
        }
        // From here both kinds of content leave the same way: `read` now holds framed messages
        // instead of text.
        read = std::move(messages);
    }
    read.SetPosition(0);
    target = std::move(read);
    return source;
}

}  // namespace

FileSource LoadSysExFile(TMemoryStream& target, const std::string& path, int stop)
{
    TMemoryStream fresh;
    fresh.LoadFromFile(path, kMaxSysExFileSize, stop);
    return TakeMessages(target, fresh, path);
}

FileSource LoadSysExStandardInput(TMemoryStream& target)
{
    TMemoryStream fresh;
    fresh.LoadFromDescriptor(STDIN_FILENO, "standard input", kMaxSysExFileSize);
    return TakeMessages(target, fresh, "standard input");
}

std::string BareFileName(const std::string& path)
{
    // "dir/a.syx" gives "a.syx", and "dir/" gives an empty name.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

MessageLayout CutMessages(const uint8_t* bytes, int64_t size)
{
    MessageLayout layout;
    int64_t start = 0;
    for (int64_t i = 0; i < size; ++i) {
        if (bytes[i] == 0xF7) {
            // For F0 01 F7 F0 02 the F7 at i = 2 gives the span {0, 3} and start = 3; the end then
            // leaves messageBytes 3 and trailingBytes 2. An F7 right after another is a message of
            // length 1.
            layout.messages.push_back({start, i + 1 - start});
            start = i + 1;
        }
    }
    layout.messageBytes = start;
    layout.trailingBytes = size - start;
    return layout;
}

MessageLayout CutMessages(const TMemoryStream& stream) { return CutMessages(stream.Memory(), stream.Size()); }

}  // namespace loader

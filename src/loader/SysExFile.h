// Loading a file of messages, SysEx or BCL text, and finding the messages in it. Plain C++: no Qt.
//
// A message is the run of bytes from a read position up to and including the next F7;
// nothing else is looked at (no F0 at the start, no data bytes, no length). Bytes after
// the last F7 belong to no message.
#pragma once

#include "BclText.h"

#include <cstdint>
#include <string>
#include <vector>

class TMemoryStream;

namespace loader {

// The most a SysEx file may hold: 256 MiB, a thousand times the largest dump of any real
// device, so that endless input (/dev/zero, a pipe that never ends) stops with an error.
constexpr int64_t kMaxSysExFileSize = int64_t{256} * 1024 * 1024;

// What a loaded file held, and where its messages came from.
struct FileSource {
    bcl::FileContent content = bcl::FileContent::SysEx;  // SysEx or BclText
    // BCL text: the text line (from 1) of each message, in order; empty for SysEx.
    std::vector<int> textLines;
};

// Reads the file at `path` to its end (a pipe, a FIFO, /dev/stdin or a device as well as a
// regular file) and, only when that succeeded, puts its messages into `target` (position 0).
// What the file is, its content decides, never its name (bcl::ContentOf): a SysEx file is
// taken byte for byte; a BCL text becomes one BCL message per line that is not empty, to any
// device and model, indexes from 0 and again from 0 after each "$end" (bcl::ReadBclText).
// On an error `target` keeps its earlier content untouched.
// Raises the stream's own texts (see TMemoryStream::LoadFromFile): "Cannot open file <path>:
// <reason>", "Stream read error in <path>: <reason>" (also for a file that became shorter while
// it was read), "<path> holds more than 268435456 bytes (256 MiB): too large to load", "Out of
// memory while expanding memory stream"; a BCL text's errors ("<path>, line 7, column 12:
// character E2 (hex) is not printable ASCII"); and "<path> is neither SysEx nor BCL text: ...".
// With a `stop` descriptor, the read is given up once that is readable (see TMemoryStream::LoadFromFile).
FileSource LoadSysExFile(TMemoryStream& target, const std::string& path, int stop = -1);
// The same for this process's standard input, read to its end; "standard input" in the texts.
FileSource LoadSysExStandardInput(TMemoryStream& target);

// The part of `path` after its last folder separator ('/'); the whole path when it has none.
std::string BareFileName(const std::string& path);

// One message of a file: where it starts and how many bytes it has (its F7 included).
struct MessageSpan {
    int64_t offset = 0;
    int64_t length = 0;
};

// How a block of bytes cuts into messages.
struct MessageLayout {
    std::vector<MessageSpan> messages;  // the complete messages, in file order
    int64_t messageBytes = 0;           // bytes in complete messages (offset of the first trailing byte)
    int64_t trailingBytes = 0;          // bytes after the last F7, which belong to no message
};

// Cuts `bytes` as the sender does. Never fails; an empty block gives no messages.
MessageLayout CutMessages(const uint8_t* bytes, int64_t size);
// The same for the whole content of a stream (its position is not used nor changed).
MessageLayout CutMessages(const TMemoryStream& stream);

}  // namespace loader

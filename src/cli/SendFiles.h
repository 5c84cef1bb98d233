// The files of one patchloft-cli send, all loaded and checked before anything is sent, as one
// run of messages in their order.
#pragma once

#include "Dialogue.h"
#include "MemoryStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// One file of the send as it was loaded.
struct LoadedFile {
    std::string name;           // as the texts name it ("standard input" for "-")
    int messages = 0;           // its complete messages
    int64_t trailingBytes = 0;  // bytes after its last F7, which are not sent
};

struct SendFiles {
    TMemoryStream messages;    // the complete messages of every file, in order (position 0)
    int64_t messageBytes = 0;  // their bytes
    std::vector<LoadedFile> files;
    // Where each message came from, for the answers' texts: its BCL text's line, and with more
    // than one file the file of every message.
    std::vector<controller::CheckedSend::Source> sources;
};

// Loads every file of `paths` ("-" is standard input), in order; the first that cannot be read,
// holds neither SysEx nor BCL text, or is empty raises its error, which names it, and nothing
// of the others is kept. Bytes after a file's last F7 never join the next file's first message.
SendFiles LoadSendFiles(const std::vector<std::string>& paths);

}  // namespace cli

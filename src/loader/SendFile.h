// Sending a loaded file message by message, 15 ms (or another pause) after each. Plain C++: no Qt.
#pragma once

#include "Sending.h"

#include <chrono>
#include <cstdint>
#include <functional>

class TMemoryStream;

namespace loader {

// Where a send stands, given to the progress callback after each message has gone out.
struct SendProgress {
    int message = 0;          // 1-based number of the message just sent
    int messages = 0;         // complete messages in the file
    int64_t bytesSent = 0;    // bytes sent so far, this message included
    int64_t bytesTotal = 0;   // bytes of all complete messages
};

// Called after each message has been sent (before its pause). Return false to stop after
// that message: its pause is still made, then SendFile returns with `stopped` set.
using ProgressCallback = std::function<bool(const SendProgress&)>;

// What SendFile did.
struct SendFileResult {
    int messagesSent = 0;
    int64_t bytesSent = 0;
    int64_t trailingBytes = 0;  // bytes after the last F7: never sent (the file may be cut short)
    bool stopped = false;       // the progress callback asked to stop before the end
};

// Sends the content of `file` to output port `port`, exactly as the Send button does:
// position 0; while a complete message is left: empty `packet`, copy the bytes one at a time
// up to and including the next F7, send `packet` as one SysEx, pause `pause` (after every
// message, the last one included). Bytes after the last F7 are not sent; their count is in
// the result. The content of `file` is not changed; its position ends behind the last message
// sent and `packet` holds that message. A send error raises (the platform's text) and ends it
// at that message: nothing after it is sent.
// `pause` is the pause after each message (the window's kMessagePause unless a caller takes another).
SendFileResult SendFile(TMemoryStream& file, TMemoryStream& packet, int port,
                        const ProgressCallback& progress = {}, const SendHooks& hooks = {},
                        std::chrono::milliseconds pause = kMessagePause);

}  // namespace loader

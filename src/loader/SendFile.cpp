#include "SendFile.h"

#include "Deadline.h"
#include "MemoryStream.h"
#include "SysExFile.h"

namespace loader {

SendFileResult SendFile(TMemoryStream& file, TMemoryStream& packet, int port, const ProgressCallback& progress,
                        const SendHooks& hooks)
{
    const framework::SmallTimerSlack slack;  // each pause ends within a microsecond of its deadline
    const MessageLayout layout = CutMessages(file);
    SendFileResult result;
    result.trailingBytes = layout.trailingBytes;

    // Only bytes up to the last F7 form messages; the loop stops there, so bytes after it
    // (a file cut short) are never read as the head of a message without an end.
    const int64_t end = layout.messageBytes;
    file.SetPosition(0);
    while (file.Position() < end) {
        packet.Clear();
        uint8_t current = 0;
        do {
            file.ReadBuffer(&current, 1);
            packet.Write(&current, 1);
        } while (current != 0xF7);
        const int64_t length = packet.Size();
        SendMessage(hooks, port, packet);
        result.messagesSent += 1;
        result.bytesSent += length;
        bool goOn = true;
        if (progress)
            goOn = progress({result.messagesSent, static_cast<int>(layout.messages.size()), result.bytesSent,
                             layout.messageBytes});
        Pause(hooks, kMessagePause);
        if (!goOn && file.Position() < end) {
            result.stopped = true;
            break;
        }
    }
    return result;
}

}  // namespace loader

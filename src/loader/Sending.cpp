#include "Sending.h"

#include "MemoryStream.h"
#include "MidiOutput.h"

#include <thread>

namespace loader {

void SendMessage(const SendHooks& hooks, int port, TMemoryStream& stream)
{
    if (hooks.send)
        hooks.send(port, stream);
    else
        MidiOutput()->SendSysEx(port, &stream);
}

void SendMessageAtOnce(const SendHooks& hooks, int port, TMemoryStream& stream)
{
    if (hooks.sendAtOnce)
        hooks.sendAtOnce(port, stream);
    else if (hooks.send)
        hooks.send(port, stream);
    else
        MidiOutput()->SendSysExAtOnce(port, &stream);
}

void Pause(const SendHooks& hooks, std::chrono::milliseconds duration)
{
    if (hooks.sleep)
        hooks.sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

void SendMessages(const std::vector<std::vector<uint8_t>>& messages, TMemoryStream& packet, int port,
                  const SendHooks& hooks)
{
    for (const auto& message : messages) {
        packet.Clear();
        packet.Write(message.data(), static_cast<int64_t>(message.size()));
        SendMessage(hooks, port, packet);
    }
}

}  // namespace loader

#include "Sending.h"

#include "Deadline.h"
#include "MemoryStream.h"
#include "MidiOutput.h"

#include <optional>

namespace loader {

namespace {

// The end of this thread's last message on the cable: its start + its bytes' cable time. Taken
// by the next Pause, so each pause counts from the message it follows.
thread_local std::optional<framework::DeadlineClock::time_point> tCableEnd;

}  // namespace

void SendMessage(const SendHooks& hooks, int port, TMemoryStream& stream)
{
    const auto start = framework::DeadlineClock::now();
    tCableEnd.reset();  // a send that raises leaves no deadline behind
    if (hooks.send)
        hooks.send(port, stream);
    else
        MidiOutput()->SendSysEx(port, &stream);
    tCableEnd = start + kCableTimePerByte * stream.Size();
}

void Pause(const SendHooks& hooks, std::chrono::milliseconds duration)
{
    if (hooks.sleep) {
        hooks.sleep(duration);  // which may pause through Pause in turn, from the same message
        tCableEnd.reset();
        return;
    }
    const auto from = tCableEnd.value_or(framework::DeadlineClock::now());
    tCableEnd.reset();
    framework::SleepUntil(from + duration);
}

void SendMessages(const std::vector<std::vector<uint8_t>>& messages, TMemoryStream& packet, int port,
                  const SendHooks& hooks)
{
    const framework::SmallTimerSlack slack;  // each message's cable wait ends close to its deadline
    for (const auto& message : messages) {
        packet.Clear();
        packet.Write(message.data(), static_cast<int64_t>(message.size()));
        SendMessage(hooks, port, packet);
    }
}

}  // namespace loader

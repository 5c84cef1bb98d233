#include "Sending.h"

#include "Deadline.h"
#include "MemoryStream.h"
#include "MidiOutput.h"

#include <algorithm>
#include <optional>

namespace loader {

namespace {

// The end of this thread's last message on the cable, which the next Pause counts from: its
// start + its bytes' cable time, or when the port layer came back where that was later than
// its own wake-up can be (a device slower than the cable: the pause is still a real gap there).
thread_local std::optional<framework::DeadlineClock::time_point> tCableEnd;

// How late the port layer's own wait for the cable time may wake; a return later than that
// is the device's.
constexpr std::chrono::microseconds kWakeLateness{500};

}  // namespace

void SendMessage(const SendHooks& hooks, int port, TMemoryStream& stream)
{
    const auto start = framework::DeadlineClock::now();
    tCableEnd.reset();  // a send that raises leaves no deadline behind
    if (hooks.send)
        hooks.send(port, stream);
    else
        MidiOutput()->SendSysEx(port, &stream);
    const auto returned = framework::DeadlineClock::now();
    tCableEnd = std::max(start + kCableTimePerByte * stream.Size(), returned - kWakeLateness);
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

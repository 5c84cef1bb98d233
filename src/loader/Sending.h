// How the loader hands a message to the port and waits: the port layer and a real sleep,
// unless a caller (a test, a tool) puts its own in.
#pragma once

#include "MidiSystem.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class TMemoryStream;

namespace loader {

// The MIDI 1.0 cable rate the port layer never sends faster than: 320 microseconds a byte.
constexpr std::chrono::microseconds kCableTimePerByte = kMidiCableTimePerByte;

// The pause after each message of a file.
constexpr std::chrono::milliseconds kMessagePause{15};

struct SendHooks {
    // Sends the whole stream as one SysEx on the port. Empty: MidiOutput()->SendSysEx(port, &stream).
    std::function<void(int port, TMemoryStream& stream)> send;
    // Sends it at once, without the cable's pace (the receiver's answer paces it).
    // Empty: `send` when that is set, else MidiOutput()->SendSysExAtOnce(port, &stream).
    std::function<void(int port, TMemoryStream& stream)> sendAtOnce;
    // Waits. Empty: std::this_thread::sleep_for.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Sends `stream` through hooks.send or the port layer; raises what that raises. The moment it
// began and the stream's size are this thread's last message, which the next Pause counts from.
void SendMessage(const SendHooks& hooks, int port, TMemoryStream& stream);
// Sends `stream` through hooks.sendAtOnce (see there); raises what that raises.
void SendMessageAtOnce(const SendHooks& hooks, int port, TMemoryStream& stream);
// Waits `duration` through hooks.sleep, or else until one absolute deadline: the start of this
// thread's last message (SendMessage) + its cable time + `duration`, so that how late the port
// layer's own cable wait and this wake-up come is never added to the pause; from when the port
// layer came back instead where it took clearly longer than the cable (a slow device). Without
// a message before it (or a second Pause after one), `duration` from now.
void Pause(const SendHooks& hooks, std::chrono::milliseconds duration);

// Sends `messages` in order, each as one SysEx on `port` through `packet` (emptied and filled
// with it), with no pause between them: the store sequence's way. A send error raises and ends
// it there; `packet` then holds the message that failed. Afterwards `packet` holds the last one.
void SendMessages(const std::vector<std::vector<uint8_t>>& messages, TMemoryStream& packet, int port,
                  const SendHooks& hooks = {});

}  // namespace loader

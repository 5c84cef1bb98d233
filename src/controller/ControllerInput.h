// Listening to a controller on one input port: the Behringer messages that arrive, in order,
// handed from the MIDI input thread to the thread that talks with the unit.
#pragma once

#include "BcMessage.h"
#include "InputSubscription.h"
#include "SysExInbox.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace controller {

// Waits until `fd` can be read or `timeout` has passed; false when the wait was stopped (the
// user asked to stop). PollWait is the plain one: poll(2), never stopped.
using Waiter = std::function<bool(int fd, std::chrono::milliseconds timeout)>;
bool PollWait(int fd, std::chrono::milliseconds timeout);

// The port layer's SysEx inbox, keeping only whole Behringer messages. Thread-safe: the input
// delivers on its thread, Take runs on another; Fd() becomes readable when something new came.
class MessageInbox {
public:
    using Clock = TSysExInbox::Clock;
    struct Received {
        BcMessage message;
        Clock::time_point at;
    };

    MessageInbox();  // raises "Cannot wait for input: <system text>"
    MessageInbox(const MessageInbox&) = delete;
    MessageInbox& operator=(const MessageInbox&) = delete;

    // The longest message kept; a longer one is dropped (and counted as ignored).
    static constexpr size_t kMaxMessage = 65536;

    // Input thread: one piece of SysEx as the port handed it over. A piece that begins with F0
    // begins a new message (what was unfinished is dropped).
    void Push(const uint8_t* bytes, size_t size) { FSysEx.Push(bytes, size); }
    // Input thread: the port failed (input lost, source gone).
    void Fail(const std::string& text) { FSysEx.Fail(text); }

    // The messages that came since the last Take, in order.
    std::vector<Received> Take();
    int Fd() const { return FSysEx.Fd(); }
    bool Failed() const { return FSysEx.Failed(); }
    std::string FailText() const { return FSysEx.FailText(); }
    // Messages that were not kept: other SysEx, broken or too long ones.
    int Ignored() const;

    // Where the port delivers (ControllerInput).
    TSysExInbox& SysEx() { return FSysEx; }

private:
    TSysExInbox FSysEx;
};

// Keeps input port `port` of the port layer open with its SysEx going into `inbox`, from the
// constructor (which raises the port's text when it does not open) to Close or the destructor
// (which closes quietly: on the way out of an error, that error is the one to see).
class ControllerInput {
public:
    ControllerInput(int port, MessageInbox& inbox);
    ControllerInput(const ControllerInput&) = delete;
    ControllerInput& operator=(const ControllerInput&) = delete;

    // Closes the port; a failing close raises its text. The inbox hears nothing more after it.
    void Close() { FSubscription.Close(); }
    int Port() const { return FSubscription.Port(); }

private:
    TInputSubscription FSubscription;
};

}  // namespace controller

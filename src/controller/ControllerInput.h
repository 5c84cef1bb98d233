// Listening to a controller on one input port: the Behringer messages that arrive, in order,
// handed from the MIDI input thread to the thread that talks with the unit.
#pragma once

#include "BcMessage.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace controller {

// Waits until `fd` can be read or `timeout` has passed; false when the wait was stopped (the
// user asked to stop). PollWait is the plain one: poll(2), never stopped.
using Waiter = std::function<bool(int fd, std::chrono::milliseconds timeout)>;
bool PollWait(int fd, std::chrono::milliseconds timeout);

// Puts SysEx pieces together into whole messages and keeps the Behringer ones. Thread-safe:
// Push on one thread, Take on another; Fd() becomes readable when something new came.
class MessageInbox {
public:
    using Clock = std::chrono::steady_clock;
    struct Received {
        BcMessage message;
        Clock::time_point at;
    };

    MessageInbox();  // raises "Cannot wait for input: <system text>"
    ~MessageInbox();
    MessageInbox(const MessageInbox&) = delete;
    MessageInbox& operator=(const MessageInbox&) = delete;

    // The longest message kept; a longer one is dropped (and counted as ignored).
    static constexpr size_t kMaxMessage = 65536;

    // Input thread: one piece of SysEx as the port handed it over. A piece that begins with F0
    // begins a new message (what was unfinished is dropped).
    void Push(const uint8_t* bytes, size_t size);
    // Input thread: the port failed (input lost, source gone).
    void Fail(const std::string& text);

    // The messages that came since the last Take, in order.
    std::vector<Received> Take();
    int Fd() const { return FEvent; }
    bool Failed() const { return FFailed.load(); }
    std::string FailText() const;
    // Whole messages that were not Behringer ones (other SysEx, a broken one).
    int Ignored() const { return FIgnored.load(); }

private:
    void Wake();

    int FEvent = -1;
    mutable std::mutex FMutex;
    std::deque<Received> FMessages;
    Bytes FCurrent;  // input thread only
    std::atomic<bool> FFailed{false};
    std::string FFailText;
    std::atomic<int> FIgnored{0};
};

// Keeps input port `port` of the port layer open with its SysEx going into `inbox`, from the
// constructor (which raises the port's text when it does not open) to Close or the destructor
// (which closes quietly: on the way out of an error, that error is the one to see).
class ControllerInput {
public:
    ControllerInput(int port, MessageInbox& inbox);
    ~ControllerInput();
    ControllerInput(const ControllerInput&) = delete;
    ControllerInput& operator=(const ControllerInput&) = delete;

    // Closes the port; a failing close raises its text.
    void Close();
    int Port() const { return FPort; }

private:
    void CloseQuietly();
    static void Unhook();

    int FPort;
    bool FOpen = true;
};

}  // namespace controller

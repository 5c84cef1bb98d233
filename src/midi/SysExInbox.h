// Whole SysEx messages, handed from the MIDI input thread to a thread that waits for them: the
// pieces a port delivers are put together (F0 up to F7), each whole message is kept with the
// time it was complete, and Fd() becomes readable when something came. One inbox serves
// receiving into a file and the dialogue with a controller alike.
#pragma once

#include "InputSubscription.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TSysExInbox {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;
    struct Message {
        Bytes bytes;
        Clock::time_point at;  // when its F7 came
    };
    // Whether a whole message is kept (on the input thread); one that is not is counted as ignored.
    using Filter = std::function<bool(const Bytes& message)>;

    struct Limits {
        size_t maxMessage = 65536;          // a longer message is left out (TooLong)
        size_t maxWaiting = size_t{1} << 20; // bytes of whole messages not taken yet; more: Overflowed
    };

    // Raises "Cannot wait for input: <system text>".
    explicit TSysExInbox(Limits limits, Filter keep = {});
    TSysExInbox() : TSysExInbox(Limits{}) {}
    ~TSysExInbox();
    TSysExInbox(const TSysExInbox&) = delete;
    TSysExInbox& operator=(const TSysExInbox&) = delete;

    // Input thread: one piece of SysEx as the port delivered it. A piece that begins with F0
    // begins a new message: one unfinished before it is left out as broken, and so are bytes
    // that come without an F0 before them.
    void Push(const uint8_t* bytes, size_t size);
    // Input thread: the port dropped the message it was receiving as broken.
    void Drop();
    // Input thread: the port failed (input lost, source gone); the first text is kept.
    void Fail(const std::string& text);

    // Delivers port `port` of `input` into this inbox until the subscription ends.
    TInputSubscription Listen(TMidiInput& input, int port);

    // The whole messages kept since the last Take, in order.
    std::vector<Message> Take();
    int Fd() const { return FEvent; }
    bool Failed() const { return FFailed.load(); }
    std::string FailText() const;
    // Messages left out: broken ones (dropped by the port, cut by the next F0, begun without
    // F0), those past maxMessage, and whole ones the filter did not keep.
    unsigned Broken() const { return FBroken.load(); }
    unsigned TooLong() const { return FTooLong.load(); }
    unsigned Ignored() const { return FIgnored.load(); }
    // Whether a whole message was left out because maxWaiting bytes waited to be taken.
    bool Overflowed() const { return FOverflowed.load(); }
    // Bytes of a message begun and still without its F7 (after the port closed: cut there).
    size_t Unfinished() const;

private:
    void Wake();

    const Limits FLimits;
    const Filter FKeep;
    int FEvent = -1;
    mutable std::mutex FMutex;
    std::deque<Message> FMessages;
    size_t FWaiting = 0;    // bytes in FMessages
    Bytes FCurrent;         // the message being put together
    bool FSkipping = false; // inside a message left out, until its F7
    std::string FFailText;
    std::atomic<bool> FFailed{false};
    std::atomic<bool> FOverflowed{false};
    std::atomic<unsigned> FBroken{0};
    std::atomic<unsigned> FTooLong{0};
    std::atomic<unsigned> FIgnored{0};
};

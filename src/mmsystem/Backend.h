// The seam between the MIDI service and one MIDI system. Plain C++: no Qt, no globals.
//
// A backend lists its ports and opens connections to them. Everything a backend
// reports as a failure is a text in our own words; the service turns it into a result
// code whose text midiInGetErrorTextA gives. A backend never prints to the terminal
// (the monitor prints what it is sent; that is its job).
#pragma once

#include "MmSystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mmsys {

// What a backend call gives back: success, a code of the service's (MMSYSERR_*),
// or a failure described in words.
struct Status {
    MMRESULT code = MMSYSERR_NOERROR;  // MMSYSERR_NOERROR, or a service code when text is empty
    std::string text;                  // when not empty: the failure, in our own words

    static Status Ok() { return {}; }
    static Status Code(MMRESULT c) { return {c, {}}; }
    static Status Fail(std::string t) { return {MMSYSERR_ERROR, std::move(t)}; }
    bool ok() const { return code == MMSYSERR_NOERROR && text.empty(); }
};

// One port as a backend lists it.
struct PortInfo {
    std::string name;       // the port's own name ("Midi Through Port-0", "a2j:foo")
    std::string qualified;  // a longer name that is unique within the backend ("Midi Through:Midi Through Port-0")
    std::string address;    // how the backend finds the port again at open ("14:0", "client:port")
};

// What a bridge between two MIDI systems leaves of the messages one of its ports carries, where
// it passes no longer message on and says nothing of it (see OutputPortLimit in MmSystem.h).
struct BridgeLimit {
    size_t maxMessageBytes = 0;  // the longest message the port carries whole; 0: no limit of its own
    std::string reason;          // why, in a few words
    std::string advice;          // what to do instead where no port reaches the device directly
    // The port the bridge forwards to, as the other system lists it: its qualified name, and how
    // its address begins (which tells two identical units apart); empty when not known.
    std::string farQualified;
    std::string farAddressPrefix;
};

// An open output connection. Calls come from one thread at a time.
class OutputConnection {
public:
    virtual ~OutputConnection() = default;
    // One short message of 1 to 3 bytes (status first).
    virtual Status SendShort(const uint8_t* bytes, size_t count) = 0;
    // One whole SysEx (or any long buffer). Returns when the bytes have left through the
    // backend. The service adds the cable pacing (see CablePacer.h); a backend that hands
    // its bytes on in chunks paces each chunk itself with the same helper.
    virtual Status SendLong(const uint8_t* bytes, size_t count) = 0;
    // The same without the cable pacing (MHDR_ATONCE): the caller paces it. A backend that
    // paces nothing itself keeps this default.
    virtual Status SendLongAtOnce(const uint8_t* bytes, size_t count) { return SendLong(bytes, count); }
    // The rate every later SendLong and SendLongAtOnce keeps, 1 to kCableBytesPerSecond bytes a
    // second: a backend that hands its bytes on in chunks, or schedules them, paces each at it
    // (with a rate below the cable's, at once as well); the service waits each whole buffer's
    // time at it. A backend that paces nothing itself keeps this default.
    virtual Status SetRate(DWORD bytesPerSecond)
    {
        (void)bytesPerSecond;
        return Status::Ok();
    }
    // Disconnects. After it, no call but the destructor follows.
    virtual Status Close() = 0;
};

// Where an open input connection delivers what arrives. The service's implementation
// is thread-safe; a backend calls it from a thread of its own (never a real-time thread).
class InputSink {
public:
    virtual ~InputSink() = default;
    // One short message: status and up to two data bytes.
    virtual void ShortMessage(const uint8_t* bytes, size_t count) = 0;
    // Bytes of a SysEx as they come: the first chunk starts with F0, the last ends with F7;
    // chunks in between hold neither. A chunk may hold a whole message.
    virtual void SysExBytes(const uint8_t* bytes, size_t count) = 0;
    // The system reported that input data was lost or broken (the SysEx in progress is broken).
    virtual void InputError(const std::string& text) = 0;
};

// An open input connection.
class InputConnection {
public:
    virtual ~InputConnection() = default;
    // Begins delivering to the sink (the sink drops what arrives before Start).
    virtual Status Start() = 0;
    // Stops delivering; when it returns, the sink is not called any more until Start.
    virtual Status Stop() = 0;
    virtual Status Close() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // A short name for messages: "ALSA", "JACK", "monitor", "virtual".
    virtual std::string Name() const = 0;
    // The ports as they are now.
    virtual std::vector<PortInfo> OutputPorts() = 0;
    virtual std::vector<PortInfo> InputPorts() = 0;
    // Connects to the port. The port may have gone since the listing: that is a failure with a text.
    virtual Status OpenOutput(const PortInfo& port, std::unique_ptr<OutputConnection>& out) = 0;
    virtual Status OpenInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputConnection>& out) = 0;
    // Calls `changed` (on a thread of the backend's, never a real-time one) whenever a port of
    // either direction may have come, gone or been renamed, until the token it gives goes: once
    // that has been destroyed no call is under way and none follows. Null: this system tells
    // nothing of its ports' changes.
    virtual std::shared_ptr<void> WatchPorts(std::function<void()> changed)
    {
        (void)changed;
        return nullptr;
    }
    // What a bridge behind output `port` leaves of the messages it carries; none by default.
    virtual BridgeLimit OutputBridgeLimit(const PortInfo& port) const
    {
        (void)port;
        return {};
    }
    // The name of the port's lock (PortLock.h), one Patchloft at a time on it: the same in every
    // process that can reach the port, whatever its environment, and different for every other
    // port (PortLock adds the direction). Nothing for a port only this process has.
    virtual std::optional<std::string> LockKey(const PortInfo& port) const = 0;
};

// Replaces the backends the service uses (tests, tools). Closes nothing: call it while
// no port is open. An empty list makes the service find the MIDI systems again itself.
void SetBackends(std::vector<std::shared_ptr<Backend>> backends);
// The backends in use (found on first use when none were set).
std::vector<std::shared_ptr<Backend>> Backends();

// Test seam: when set, every midiIn*/midiOut* call except the error-text lookup first asks
// the hook with its own name ("midiOutOpen"); a code from the hook is returned at once,
// before anything is done (a handle asked for is then null).
using FaultHook = std::function<std::optional<MMRESULT>(const char* call)>;
void SetFaultHook(FaultHook hook);

// A text for a code made from a failure text; the same text gives the same code.
MMRESULT CodeForText(const std::string& text);

// Port names of at most 31 characters (so szPname always holds its NUL), recognisable and
// distinct: the port's own name where it is unique in the whole list, else its qualified
// name, shortened, and numbered where two would still be the same.
std::vector<std::string> MakePortNames(const std::vector<PortInfo>& ports);

}  // namespace mmsys

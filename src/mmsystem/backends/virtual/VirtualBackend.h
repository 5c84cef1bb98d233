// An in-process MIDI system for tests: ports by name, scripted failures, every call recorded
// with its bytes and time stamps, injected input and a loopback from outputs to inputs.
// A port's qualified name is its name where that names a client ("bcsim:in", whole as a JACK
// port's), else "Virtual:<name>" (the client of ALSA-like plain names).
#pragma once

#include "Backend.h"
#include "WatcherList.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mmsys {

class VirtualBackend final : public Backend {
public:
    using Clock = std::chrono::steady_clock;

    struct Call {
        std::string op;               // "open-out", "close-out", "short", "long", "open-in", "start-in", "stop-in", "close-in"
        int port = -1;                // index in this backend's list of that direction
        std::vector<uint8_t> bytes;   // what was sent ("short", "long")
        Clock::time_point begin;      // when the call came in
        Clock::time_point end;        // when it returned
        bool atOnce = false;          // "long" sent without the cable pacing (MHDR_ATONCE)
    };

    VirtualBackend(std::vector<std::string> outputs, std::vector<std::string> inputs = {});

    std::string Name() const override { return "virtual"; }
    // The ports are this process's own.
    std::optional<std::string> LockKey(const PortInfo&) const override { return std::nullopt; }
    std::vector<PortInfo> OutputPorts() override;
    std::vector<PortInfo> InputPorts() override;
    Status OpenOutput(const PortInfo& port, std::unique_ptr<OutputConnection>& out) override;
    Status OpenInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputConnection>& out) override;

    // The next `times` calls of `op` (as in Call::op) on `port` (-1: any port) give `status`.
    // times < 0: every call from now on.
    void FailNext(const std::string& op, Status status, int port = -1, int times = 1);
    void ClearFailures();

    std::vector<Call> Calls() const;
    std::vector<Call> Calls(const std::string& op) const;
    void ClearCalls();
    int OpenOutputCount() const;

    // Feed an open, started input port. Give false when the port is not open.
    bool InjectShort(int inputPort, std::vector<uint8_t> bytes);
    bool InjectSysEx(int inputPort, const std::vector<uint8_t>& chunk);
    bool InjectError(int inputPort, const std::string& text = "input overrun");
    // What output port `out` is sent goes to input port `in` as well (SysEx as one chunk).
    void Loopback(int out, int in);

    // Removes a port from the listing (a device unplugged); open connections stay. Watchers
    // are told, on the calling thread.
    void RemoveOutput(const std::string& name);
    // Adds an output port at the end of the listing (a device plugged in); watchers are told.
    void AddOutput(const std::string& name);
    std::shared_ptr<void> WatchPorts(std::function<void()> changed) override { return FWatchers.Add(std::move(changed)); }

    // Every send on an output takes `delay` before it returns (a slow device); 0: none.
    void SetSendDelay(std::chrono::milliseconds delay);

private:
    friend class VirtualOutput;
    friend class VirtualInput;
    bool Failing(const std::string& op, int port, Status& status);
    void Record(Call call);
    void Deliver(int out, const uint8_t* bytes, size_t count, bool sysex);

    mutable std::mutex FMutex;
    std::vector<std::string> FOutputs;
    std::vector<std::string> FInputs;
    struct Failure {
        std::string op;
        int port;
        int times;
        Status status;
    };
    std::vector<Failure> FFailures;
    std::vector<Call> FCalls;
    int FOpenOutputs = 0;
    std::chrono::milliseconds FSendDelay{0};
    std::map<int, InputSink*> FSinks;     // open input port -> sink
    std::map<int, bool> FStarted;
    std::multimap<int, int> FLoopbacks;   // out -> in
    WatcherList FWatchers;
};

}  // namespace mmsys

/*
 * Plays a MIDI system in memory. Opening a port gives a connection that holds a reference to the
 * backend, which must outlive it. A send first asks Failing for a scripted status; without one,
 * Deliver passes the bytes to the sinks of looped-back inputs, and then the call is recorded. One
 * mutex guards the lists, failures, calls and sinks; Failing, Record and Deliver lock it
 * themselves and must be called without it. Sinks are called with it held, so a sink must not call
 * back into the backend.
 */
#include "VirtualBackend.h"

#include <algorithm>
#include <thread>

namespace mmsys {

class VirtualOutput final : public OutputConnection {
public:
    VirtualOutput(VirtualBackend& b, int port) : FB(b), FPort(port) {}
    Status SendShort(const uint8_t* bytes, size_t count) override { return Send("short", bytes, count, false); }
    Status SendLong(const uint8_t* bytes, size_t count) override { return Send("long", bytes, count, true); }
    Status SendLongAtOnce(const uint8_t* bytes, size_t count) override
    {
        // Recorded under the same op as SendLong, so a failure scripted for "long" hits both; only
        // atOnce tells them apart.
        return Send("long", bytes, count, true, true);
    }
    Status Close() override
    {
        VirtualBackend::Call c{"close-out", FPort, {}, VirtualBackend::Clock::now(), {}};
        Status s;
        // A scripted failure is recorded too, but leaves the count of open outputs as it was.
        if (FB.Failing("close-out", FPort, s)) {
            c.end = VirtualBackend::Clock::now();
            FB.Record(std::move(c));
            return s;
        }
        {
            std::lock_guard lock(FB.FMutex);
            --FB.FOpenOutputs;
        }
        c.end = VirtualBackend::Clock::now();
        FB.Record(std::move(c));
        return Status::Ok();
    }

private:
    Status Send(const char* op, const uint8_t* bytes, size_t count, bool sysex, bool atOnce = false)
    {
        VirtualBackend::Call c{op, FPort, std::vector<uint8_t>(bytes, bytes + count), VirtualBackend::Clock::now(), {},
                               atOnce};
        Status s;
        const bool failed = FB.Failing(op, FPort, s);
        if (!failed)
            FB.Deliver(FPort, bytes, count, sysex);
        // The delay is read under the lock but slept without it, so that a slow output does not
        // hold up other threads' calls. It applies to failed sends too, and the recorded end time
        // includes it.
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(FB.FMutex);
            delay = FB.FSendDelay;
        }
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        c.end = VirtualBackend::Clock::now();
        FB.Record(std::move(c));
        return failed ? s : Status::Ok();
    }

    VirtualBackend& FB;
    int FPort;
};

class VirtualInput final : public InputConnection {
public:
    VirtualInput(VirtualBackend& b, int port) : FB(b), FPort(port) {}
    Status Start() override { return Set("start-in", true); }
    Status Stop() override { return Set("stop-in", false); }
    Status Close() override
    {
        Status s;
        if (FB.Failing("close-in", FPort, s))
            return s;
        // Sinks are called under this mutex, so none is running for the port while its entry goes.
        // The call is added directly, because Record would lock the mutex again.
        std::lock_guard lock(FB.FMutex);
        FB.FSinks.erase(FPort);
        FB.FStarted.erase(FPort);
        FB.FCalls.push_back({"close-in", FPort, {}, VirtualBackend::Clock::now(), VirtualBackend::Clock::now()});
        return Status::Ok();
    }

private:
    Status Set(const char* op, bool started)
    {
        Status s;
        if (FB.Failing(op, FPort, s))
            return s;
        std::lock_guard lock(FB.FMutex);
        FB.FStarted[FPort] = started;
        FB.FCalls.push_back({op, FPort, {}, VirtualBackend::Clock::now(), VirtualBackend::Clock::now()});
        return Status::Ok();
    }

    VirtualBackend& FB;
    int FPort;
};

VirtualBackend::VirtualBackend(std::vector<std::string> outputs, std::vector<std::string> inputs)
    : FOutputs(std::move(outputs)), FInputs(std::move(inputs))
{
}

namespace {

std::string Qualified(const std::string& name)
{
    return name.find(':') != std::string::npos ? name : "Virtual:" + name;
}

}  // namespace

std::vector<PortInfo> VirtualBackend::OutputPorts()
{
    std::lock_guard lock(FMutex);
    std::vector<PortInfo> ports;
    // The address is the position in the list, which OpenOutput turns back into an index. Removing
    // the first of two ports moves the second from "1" to "0", so an address fits only the list it
    // was made from.
    for (size_t i = 0; i < FOutputs.size(); ++i)
        ports.push_back({FOutputs[i], Qualified(FOutputs[i]), std::to_string(i)});
    return ports;
}

std::vector<PortInfo> VirtualBackend::InputPorts()
{
    std::lock_guard lock(FMutex);
    std::vector<PortInfo> ports;
    for (size_t i = 0; i < FInputs.size(); ++i)
        ports.push_back({FInputs[i], Qualified(FInputs[i]), std::to_string(i)});
    return ports;
}

Status VirtualBackend::OpenOutput(const PortInfo& port, std::unique_ptr<OutputConnection>& out)
{
    const int index = std::stoi(port.address);
    Call c{"open-out", index, {}, Clock::now(), {}};
    Status s;
    const bool failed = Failing("open-out", index, s);
    c.end = Clock::now();
    // Recorded before the failure is acted on, so failed opens are among the calls too.
    Record(std::move(c));
    if (failed)
        return s;
    std::lock_guard lock(FMutex);
    ++FOpenOutputs;
    out = std::make_unique<VirtualOutput>(*this, index);
    return Status::Ok();
}

Status VirtualBackend::OpenInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputConnection>& out)
{
    const int index = std::stoi(port.address);
    Status s;
    if (Failing("open-in", index, s))
        return s;
    std::lock_guard lock(FMutex);
    // The sink is borrowed and must live until the input is closed. A port has one entry, so
    // opening it again replaces the sink.
    FSinks[index] = &sink;
    FStarted[index] = false;
    FCalls.push_back({"open-in", index, {}, Clock::now(), Clock::now()});
    out = std::make_unique<VirtualInput>(*this, index);
    return Status::Ok();
}

void VirtualBackend::FailNext(const std::string& op, Status status, int port, int times)
{
    std::lock_guard lock(FMutex);
    FFailures.push_back({op, port, times, std::move(status)});
}

void VirtualBackend::ClearFailures()
{
    std::lock_guard lock(FMutex);
    FFailures.clear();
}

// Finds the first scripted failure, in the order they were added, that fits the operation and
// port, and uses up one of its times. With times 2 for "long" on port 1, a "long" on port 0
// passes, the next two on port 1 fail and the third goes through. A count of zero or less is not
// used up and stays until ClearFailures.
bool VirtualBackend::Failing(const std::string& op, int port, Status& status)
{
    std::lock_guard lock(FMutex);
    for (auto it = FFailures.begin(); it != FFailures.end(); ++it) {
        if (it->op != op || (it->port >= 0 && it->port != port))
            continue;
        // Copied before the erase, which destroys the entry.
        status = it->status;
        if (it->times > 0 && --it->times == 0)
            FFailures.erase(it);
        return true;
    }
    return false;
}

void VirtualBackend::Record(Call call)
{
    std::lock_guard lock(FMutex);
    FCalls.push_back(std::move(call));
}

std::vector<VirtualBackend::Call> VirtualBackend::Calls() const
{
    std::lock_guard lock(FMutex);
    return FCalls;
}

std::vector<VirtualBackend::Call> VirtualBackend::Calls(const std::string& op) const
{
    std::lock_guard lock(FMutex);
    std::vector<Call> out;
    std::copy_if(FCalls.begin(), FCalls.end(), std::back_inserter(out), [&](const Call& c) { return c.op == op; });
    return out;
}

void VirtualBackend::ClearCalls()
{
    std::lock_guard lock(FMutex);
    FCalls.clear();
}

int VirtualBackend::OpenOutputCount() const
{
    std::lock_guard lock(FMutex);
    return FOpenOutputs;
}

// Calls the sink on the caller's thread with the mutex held, so the input cannot finish closing
// meanwhile.
bool VirtualBackend::InjectShort(int inputPort, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(FMutex);
    const auto it = FSinks.find(inputPort);
    if (it == FSinks.end())
        return false;
    it->second->ShortMessage(bytes.data(), bytes.size());
    return true;
}

bool VirtualBackend::InjectSysEx(int inputPort, const std::vector<uint8_t>& chunk)
{
    std::lock_guard lock(FMutex);
    const auto it = FSinks.find(inputPort);
    if (it == FSinks.end())
        return false;
    it->second->SysExBytes(chunk.data(), chunk.size());
    return true;
}

bool VirtualBackend::InjectError(int inputPort, const std::string& text)
{
    std::lock_guard lock(FMutex);
    const auto it = FSinks.find(inputPort);
    if (it == FSinks.end())
        return false;
    it->second->InputError(text);
    return true;
}

void VirtualBackend::Loopback(int out, int in)
{
    std::lock_guard lock(FMutex);
    // A multimap, so one output can feed several inputs; the same pair added twice delivers twice.
    FLoopbacks.emplace(out, in);
}

void VirtualBackend::RemoveOutput(const std::string& name)
{
    {
        std::lock_guard lock(FMutex);
        // Takes out every port of that name, not just the first.
        FOutputs.erase(std::remove(FOutputs.begin(), FOutputs.end(), name), FOutputs.end());
    }
    // Outside the lock, because a watcher may list the ports, which takes the same mutex.
    FWatchers.Notify();
}

void VirtualBackend::AddOutput(const std::string& name)
{
    {
        std::lock_guard lock(FMutex);
        FOutputs.push_back(name);
    }
    FWatchers.Notify();
}

void VirtualBackend::SetSendDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(FMutex);
    FSendDelay = delay;
}

void VirtualBackend::Deliver(int out, const uint8_t* bytes, size_t count, bool sysex)
{
    std::lock_guard lock(FMutex);
    const auto range = FLoopbacks.equal_range(out);
    for (auto it = range.first; it != range.second; ++it) {
        const auto sink = FSinks.find(it->second);
        // A looped input that is not open is skipped, and the send still succeeds.
        if (sink == FSinks.end())
            continue;
        if (sysex)
            sink->second->SysExBytes(bytes, count);
        else
            sink->second->ShortMessage(bytes, count);
    }
}

}  // namespace mmsys

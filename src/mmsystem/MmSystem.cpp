// The midiOut*/midiIn* calls on open ports: the checks every call begins with, the handles,
// buffer headers and the cable pacing of long messages. The port listing is in
// PortListing.cpp, an input port's buffer filling and thread in InputPort.cpp.
#include "MmSystem.h"

#include "CablePacer.h"
#include "HandleRegistry.h"
#include "InputPort.h"
#include "PortLock.h"
#include "Service.h"
#include "ShortMessages.h"

#include <atomic>
#include <mutex>

namespace mmsys {

namespace {

// One open output port. The connection is used under sendMutex only, and not once it is closed.
struct OutputPort {
    std::unique_ptr<PortLock> portLock;  // declared first: given back last
    std::shared_ptr<Backend> backend;  // kept while the port is open
    std::unique_ptr<OutputConnection> connection;
    std::mutex sendMutex;
    bool closed = false;
    std::atomic<DWORD> bytesPerSecond{kCableBytesPerSecond};  // midiOutSetRate; set under sendMutex
};

// Never freed: a port still open when the process ends is left as it is.
HandleRegistry<OutputPort>& OutputPorts()
{
    static auto* ports = new HandleRegistry<OutputPort>;
    return *ports;
}

HandleRegistry<InputPort>& InputPorts()
{
    static auto* ports = new HandleRegistry<InputPort>;
    return *ports;
}

std::mutex gHookMutex;
FaultHook gFaultHook;

// The checks every call on a port begins with, in this order: the fault hook, then the
// handle; `port` gets the port the handle names, held for as long as the call needs it.
template <typename Port>
MMRESULT Enter(const char* call, HandleRegistry<Port>& ports, const void* handle, std::shared_ptr<Port>& port)
{
    if (const auto fault = Fault(call))
        return *fault;
    port = ports.Find(handle);
    return port ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// The same, then the header and its size.
template <typename Port>
MMRESULT Enter(const char* call, HandleRegistry<Port>& ports, const void* handle, std::shared_ptr<Port>& port,
               LPMIDIHDR pmh, UINT cbmh)
{
    if (const MMRESULT r = Enter(call, ports, handle, port))
        return r;
    return pmh == nullptr || cbmh != sizeof(MIDIHDR) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

// The checks an open call begins with: the handle asked for is null until the port is open,
// then the fault hook, then where the handle goes.
template <typename Handle>
MMRESULT EnterOpen(const char* call, Handle* out)
{
    if (out != nullptr)
        *out = nullptr;
    if (const auto fault = Fault(call))
        return *fault;
    return out == nullptr ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

// Runs `use` on the input port the handle names, once the opening checks passed.
template <typename Use>
MMRESULT WithInputPort(const char* call, HMIDIIN hmi, Use use)
{
    std::shared_ptr<InputPort> port;
    if (const MMRESULT r = Enter(call, InputPorts(), hmi, port))
        return r;
    return use(*port);
}

// The same for a call with a header.
template <typename Use>
MMRESULT WithInputPort(const char* call, HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh, Use use)
{
    std::shared_ptr<InputPort> port;
    if (const MMRESULT r = Enter(call, InputPorts(), hmi, port, pmh, cbmh))
        return r;
    return use(*port);
}

template <typename Handle>
Handle ToHandle(uintptr_t value)
{
    return reinterpret_cast<Handle>(value);
}

}  // namespace

MMRESULT ToResult(const Status& s)
{
    if (!s.text.empty())
        return CodeForText(s.text);
    return s.code;
}

std::optional<MMRESULT> Fault(const char* call)
{
    FaultHook hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gFaultHook;
    }
    if (!hook)
        return std::nullopt;
    return hook(call);
}

void SetFaultHook(FaultHook hook)
{
    std::lock_guard lock(gHookMutex);
    gFaultHook = std::move(hook);
}

// ---- output -------------------------------------------------------------------

MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR, DWORD_PTR, DWORD fdwOpen)
{
    if (const MMRESULT r = EnterOpen("midiOutOpen", phmo))
        return r;
    if ((fdwOpen & CALLBACK_TYPEMASK) != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG;
    ListedPort listed;
    if (!FindListed(true, uDeviceID, listed))
        return MMSYSERR_BADDEVICEID;
    auto port = std::make_shared<OutputPort>();
    if (const Status held = PortLock::TakeFor(true, *listed.backend, listed.info, listed.name, port->portLock); !held.ok())
        return ToResult(held);
    port->backend = listed.backend;
    const Status s = listed.backend->OpenOutput(listed.info, port->connection);
    if (!s.ok() || port->connection == nullptr)
        return s.ok() ? MMSYSERR_ERROR : ToResult(s);
    const uintptr_t handle = HandleRegistry<OutputPort>::NewHandle();
    OutputPorts().Add(handle, std::move(port));
    *phmo = ToHandle<HMIDIOUT>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT hmo)
{
    std::shared_ptr<OutputPort> port;
    if (const MMRESULT r = Enter("midiOutClose", OutputPorts(), hmo, port))
        return r;
    {
        // Waits for a message still being sent on another thread.
        std::lock_guard send(port->sendMutex);
        if (port->closed)
            return MMSYSERR_INVALHANDLE;
        const Status s = port->connection->Close();
        if (!s.ok())
            return ToResult(s);
        port->closed = true;
    }
    OutputPorts().Remove(hmo);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    std::shared_ptr<OutputPort> port;
    if (const MMRESULT r = Enter("midiOutShortMsg", OutputPorts(), hmo, port))
        return r;
    uint8_t bytes[3] = {static_cast<uint8_t>(dwMsg), static_cast<uint8_t>(dwMsg >> 8), static_cast<uint8_t>(dwMsg >> 16)};
    const uint8_t status = bytes[0];
    if (status < 0x80)
        return CodeForText("The short message does not begin with a MIDI status byte");
    if (status == 0xF0 || status == 0xF7)
        return CodeForText("System exclusive data cannot be sent as a short message");
    const size_t count = mmsys::ShortMessageLength(status);
    std::lock_guard send(port->sendMutex);
    if (port->closed)
        return MMSYSERR_INVALHANDLE;
    return ToResult(port->connection->SendShort(bytes, count));
}

MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    std::shared_ptr<OutputPort> port;
    if (const MMRESULT r = Enter("midiOutPrepareHeader", OutputPorts(), hmo, port, pmh, cbmh))
        return r;
    if (pmh->lpData == nullptr && pmh->dwBufferLength > 0)
        return MMSYSERR_INVALPARAM;
    pmh->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    std::shared_ptr<OutputPort> port;
    if (const MMRESULT r = Enter("midiOutLongMsg", OutputPorts(), hmo, port, pmh, cbmh))
        return r;
    if ((pmh->dwFlags & MHDR_PREPARED) == 0)
        return MIDIERR_UNPREPARED;
    std::lock_guard send(port->sendMutex);
    if (port->closed)
        return MMSYSERR_INVALHANDLE;
    pmh->dwFlags = (pmh->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    const CablePacer pacer(port->bytesPerSecond.load());
    const auto* data = reinterpret_cast<const uint8_t*>(pmh->lpData);
    const bool atOnce = (pmh->dwFlags & MHDR_ATONCE) != 0;
    const Status s = atOnce ? port->connection->SendLongAtOnce(data, pmh->dwBufferLength)
                            : port->connection->SendLong(data, pmh->dwBufferLength);
    // Below the cable's rate at once is paced too: the device is slower than the cable.
    if (s.ok() && (!atOnce || port->bytesPerSecond.load() < kCableBytesPerSecond))
        pacer.WaitFor(pmh->dwBufferLength);
    pmh->dwFlags = (pmh->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    return ToResult(s);
}

MMRESULT midiOutSetRate(HMIDIOUT hmo, DWORD bytesPerSecond)
{
    std::shared_ptr<OutputPort> port;
    if (const MMRESULT r = Enter("midiOutSetRate", OutputPorts(), hmo, port))
        return r;
    if (bytesPerSecond < 1 || bytesPerSecond > kCableBytesPerSecond)
        return MMSYSERR_INVALPARAM;
    std::lock_guard send(port->sendMutex);
    if (port->closed)
        return MMSYSERR_INVALHANDLE;
    if (const Status s = port->connection->SetRate(bytesPerSecond); !s.ok())
        return ToResult(s);
    port->bytesPerSecond = bytesPerSecond;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutGetRate(HMIDIOUT hmo, DWORD* pBytesPerSecond)
{
    std::shared_ptr<OutputPort> port;
    if (const MMRESULT r = Enter("midiOutGetRate", OutputPorts(), hmo, port))
        return r;
    if (pBytesPerSecond == nullptr)
        return MMSYSERR_INVALPARAM;
    *pBytesPerSecond = port->bytesPerSecond.load();
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    std::shared_ptr<OutputPort> port;
    if (const MMRESULT r = Enter("midiOutUnprepareHeader", OutputPorts(), hmo, port, pmh, cbmh))
        return r;
    // midiOutLongMsg is synchronous, so the buffer is never still queued here.
    pmh->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutReset(HMIDIOUT hmo)
{
    std::shared_ptr<OutputPort> port;
    return Enter("midiOutReset", OutputPorts(), hmo, port);
}

// ---- input --------------------------------------------------------------------

MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen)
{
    if (const MMRESULT r = EnterOpen("midiInOpen", phmi))
        return r;
    const DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION)
        return MMSYSERR_INVALFLAG;
    if (kind == CALLBACK_FUNCTION && dwCallback == 0)
        return MMSYSERR_INVALPARAM;
    ListedPort listed;
    if (!FindListed(false, uDeviceID, listed))
        return MMSYSERR_BADDEVICEID;
    const uintptr_t handle = HandleRegistry<InputPort>::NewHandle();
    InputPort::Notify notify;
    if (kind == CALLBACK_FUNCTION) {
        const auto callback = reinterpret_cast<MidiInProc>(dwCallback);
        notify = [callback, handle, dwInstance](UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
            callback(ToHandle<HMIDIIN>(handle), msg, dwInstance, p1, p2);
        };
    }
    std::unique_ptr<PortLock> portLock;
    if (const Status held = PortLock::TakeFor(false, *listed.backend, listed.info, listed.name, portLock); !held.ok())
        return ToResult(held);
    auto port = std::make_shared<InputPort>(std::move(notify));
    port->HoldLock(std::move(portLock));
    std::unique_ptr<InputConnection> connection;
    const Status s = listed.backend->OpenInput(listed.info, *port, connection);
    if (!s.ok() || connection == nullptr)
        return s.ok() ? MMSYSERR_ERROR : ToResult(s);
    port->Attach(listed.backend, std::move(connection));
    InputPorts().Add(handle, std::move(port));
    *phmi = ToHandle<HMIDIIN>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return WithInputPort("midiInPrepareHeader", hmi, pmh, cbmh, [pmh](InputPort& p) {
        if (pmh->lpData == nullptr || pmh->dwBufferLength == 0)
            return MMSYSERR_INVALPARAM;
        return p.Prepare(*pmh);
    });
}

MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return WithInputPort("midiInUnprepareHeader", hmi, pmh, cbmh, [pmh](InputPort& p) { return p.Unprepare(*pmh); });
}

MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return WithInputPort("midiInAddBuffer", hmi, pmh, cbmh, [pmh](InputPort& p) { return p.AddBuffer(*pmh); });
}

MMRESULT midiInStart(HMIDIIN hmi)
{
    return WithInputPort("midiInStart", hmi, [](InputPort& p) { return p.Start(); });
}

MMRESULT midiInStop(HMIDIIN hmi)
{
    return WithInputPort("midiInStop", hmi, [](InputPort& p) { return p.Stop(); });
}

MMRESULT midiInReset(HMIDIIN hmi)
{
    return WithInputPort("midiInReset", hmi, [](InputPort& p) { return p.Reset(); });
}

MMRESULT midiInClose(HMIDIIN hmi)
{
    std::shared_ptr<InputPort> port;
    if (const MMRESULT r = Enter("midiInClose", InputPorts(), hmi, port))
        return r;
    const MMRESULT r = port->Close();
    if (r == MMSYSERR_NOERROR)
        InputPorts().Remove(hmi);
    return r;
}

}  // namespace mmsys

// The MIDI service: port listing across backends, handles, buffer headers, cable pacing
// of long messages, and the input side's buffer filling and callback thread.
#include "MmSystem.h"

#include "Backend.h"
#include "CablePacer.h"
#include "PortLock.h"
#include "PortSystemNames.h"
#include "ShortMessages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <vector>

namespace mmsys {
std::vector<std::shared_ptr<Backend>> DiscoverBackends();  // Discovery.cpp
}

using namespace mmsys;

namespace {

MMRESULT ToResult(const Status& s)
{
    if (!s.text.empty())
        return CodeForText(s.text);
    return s.code;
}

struct ListedPort {
    std::shared_ptr<Backend> backend;
    PortInfo info;
    std::string name;
};

std::mutex gServiceMutex;
bool gBackendsChosen = false;
std::vector<std::shared_ptr<Backend>> gBackends;
std::vector<ListedPort> gOutputs;
std::vector<ListedPort> gInputs;
bool gOutputsListed = false;
bool gInputsListed = false;

std::vector<std::shared_ptr<Backend>> BackendsLocked()
{
    if (!gBackendsChosen) {
        gBackends = DiscoverBackends();
        gBackendsChosen = true;
    }
    return gBackends;
}

std::vector<ListedPort> ListPorts(bool output)
{
    std::vector<ListedPort> ports;
    std::vector<PortInfo> infos;
    for (const auto& b : BackendsLocked()) {
        for (auto& info : output ? b->OutputPorts() : b->InputPorts()) {
            infos.push_back(info);
            ports.push_back({b, std::move(info), {}});
        }
    }
    const auto names = MakePortNames(infos);
    for (size_t i = 0; i < ports.size(); ++i)
        ports[i].name = names[i];
    return ports;
}

bool FindListed(bool output, UINT_PTR id, ListedPort& out)
{
    std::lock_guard lock(gServiceMutex);
    auto& list = output ? gOutputs : gInputs;
    bool& listed = output ? gOutputsListed : gInputsListed;
    if (!listed) {
        list = ListPorts(output);
        listed = true;
    }
    if (id >= list.size())
        return false;
    out = list[id];
    return true;
}

MMRESULT CheckHeader(LPMIDIHDR pmh, UINT cbmh)
{
    if (pmh == nullptr || cbmh != sizeof(MIDIHDR))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

void CopyName(char (&dest)[MAXPNAMELEN], const std::string& name)
{
    std::memset(dest, 0, sizeof dest);
    std::memcpy(dest, name.data(), std::min<size_t>(name.size(), MAXPNAMELEN));
}

}  // namespace

// ---- handles ------------------------------------------------------------------

struct MidiOutPortHandle {
    std::unique_ptr<PortLock> portLock;  // declared first: given back last
    std::shared_ptr<Backend> backend;
    std::unique_ptr<OutputConnection> connection;
    std::mutex sendMutex;
};

struct MidiInPortHandle final : InputSink {
    struct Short {
        DWORD message;
        DWORD time;
    };
    struct SysEx {
        std::vector<uint8_t> bytes;
        DWORD time;
    };
    struct Broken {
        DWORD time;
        std::string text;
    };
    struct Reset {
        bool* done;
    };
    using Event = std::variant<Short, SysEx, Broken, Reset>;

    std::unique_ptr<PortLock> portLock;  // declared first: given back last
    std::shared_ptr<Backend> backend;
    std::unique_ptr<InputConnection> connection;
    MidiInProc callback = nullptr;
    DWORD_PTR instance = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable resetDone;
    std::deque<Event> events;
    std::deque<MIDIHDR*> buffers;  // queued, front is being filled
    bool started = false;
    bool quit = false;
    bool inSysEx = false;
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
    std::thread thread;

    DWORD Now() const
    {
        return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - startTime)
                                      .count());
    }

    // InputSink, called by the backend's thread.
    void ShortMessage(const uint8_t* bytes, size_t count) override
    {
        DWORD msg = 0;
        for (size_t i = 0; i < count && i < 3; ++i)
            msg |= static_cast<DWORD>(bytes[i]) << (8 * i);
        Push(Short{msg, 0});
    }
    void SysExBytes(const uint8_t* bytes, size_t count) override
    {
        if (count > 0)
            Push(SysEx{std::vector<uint8_t>(bytes, bytes + count), 0});
    }
    void InputError(const std::string& text) override { Push(Broken{0, text}); }

    void Push(Event e)
    {
        std::lock_guard lock(mutex);
        if (!started || quit)
            return;
        std::visit([this](auto& ev) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ev)>, Reset>)
                ev.time = Now();
        }, e);
        events.push_back(std::move(e));
        wake.notify_one();
    }

    void Call(UINT msg, DWORD_PTR p1, DWORD_PTR p2)
    {
        if (callback != nullptr)
            callback(reinterpret_cast<HMIDIIN>(this), msg, instance, p1, p2);
    }

    // Hands the front buffer back (lock held on entry, released around the callback).
    void HandBack(std::unique_lock<std::mutex>& lock, UINT msg, DWORD time)
    {
        MIDIHDR* h = buffers.front();
        buffers.pop_front();
        h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        lock.unlock();
        Call(msg, reinterpret_cast<DWORD_PTR>(h), time);
        lock.lock();
    }

    void FillSysEx(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& bytes, DWORD time)
    {
        for (const uint8_t b : bytes) {
            // A new message began before the last ended: the buffer goes back broken, also when
            // it holds none of that message's bytes yet (its earlier pieces went out full).
            if (b == 0xF0 && inSysEx && !buffers.empty())
                HandBack(lock, MIM_LONGERROR, time);
            if (!inSysEx && b != 0xF0)
                continue;  // belongs to no message: the rest of a broken one, or begun before Start
            inSysEx = b != 0xF7;
            if (buffers.empty())
                continue;  // no buffer queued: the byte is lost, as on any MIDI input
            MIDIHDR* h = buffers.front();
            h->lpData[h->dwBytesRecorded++] = static_cast<char>(b);
            if (b == 0xF7 || h->dwBytesRecorded >= h->dwBufferLength)
                HandBack(lock, MIM_LONGDATA, time);
        }
    }

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return quit || !events.empty(); });
            if (quit)
                return;
            Event e = std::move(events.front());
            events.pop_front();
            // What was accepted while the port was started is handled even when it has been
            // stopped since: a reset hands the buffers back only after all of it.
            if (auto* s = std::get_if<Short>(&e)) {
                lock.unlock();
                Call(MIM_DATA, s->message, s->time);
                lock.lock();
            } else if (auto* x = std::get_if<SysEx>(&e)) {
                FillSysEx(lock, x->bytes, x->time);
            } else if (auto* b = std::get_if<Broken>(&e)) {
                if (inSysEx && !buffers.empty())
                    HandBack(lock, MIM_LONGERROR, b->time);  // even when empty: see FillSysEx
                // Whether or not a buffer came back broken, input may be gone (a whole message,
                // the start of one, or all that follows): the text goes to the callback.
                const MMRESULT code = mmsys::CodeForText(b->text);
                lock.unlock();
                Call(MIM_ERROR, code, b->time);
                lock.lock();
                inSysEx = false;
            } else if (auto* r = std::get_if<Reset>(&e)) {
                DoReset(lock);
                *r->done = true;
                resetDone.notify_all();
            }
        }
    }

    void DoReset(std::unique_lock<std::mutex>& lock)
    {
        inSysEx = false;
        while (!buffers.empty())
            HandBack(lock, MIM_LONGDATA, Now());
    }
};

namespace {

std::mutex gHookMutex;
FaultHook gFaultHook;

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

#define MMSYS_FAULT(name)                 \
    if (const auto fault = Fault(name)) \
        return *fault

std::mutex gHandleMutex;
std::set<void*> gHandles;

template <typename H>
bool Valid(H h)
{
    std::lock_guard lock(gHandleMutex);
    return h != nullptr && gHandles.count(h) != 0;
}

}  // namespace

namespace mmsys {

void SetFaultHook(FaultHook hook)
{
    std::lock_guard lock(gHookMutex);
    gFaultHook = std::move(hook);
}

void SetBackends(std::vector<std::shared_ptr<Backend>> backends)
{
    std::lock_guard lock(gServiceMutex);
    gBackendsChosen = !backends.empty();
    gBackends = std::move(backends);
    gOutputs.clear();
    gInputs.clear();
    gOutputsListed = gInputsListed = false;
}

std::vector<std::shared_ptr<Backend>> Backends()
{
    std::lock_guard lock(gServiceMutex);
    return BackendsLocked();
}

std::vector<std::string> PortSystemNames(bool output, UINT_PTR id)
{
    ListedPort port;
    if (!FindListed(output, id, port))
        return {};
    std::vector<std::string> names;
    for (const auto& name : {port.info.name, port.info.qualified})
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    return names;
}

}  // namespace mmsys

// ---- output -------------------------------------------------------------------

UINT midiOutGetNumDevs()
{
    std::lock_guard lock(gServiceMutex);
    gOutputs = ListPorts(true);
    gOutputsListed = true;
    return static_cast<UINT>(gOutputs.size());
}

MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc)
{
    MMSYS_FAULT("midiOutGetDevCapsA");
    if (pmoc == nullptr || cbmoc != sizeof(MIDIOUTCAPSA))
        return MMSYSERR_INVALPARAM;
    ListedPort port;
    if (!FindListed(true, uDeviceID, port))
        return MMSYSERR_BADDEVICEID;
    std::memset(pmoc, 0, sizeof *pmoc);
    pmoc->wMid = 0xFF;
    pmoc->vDriverVersion = 0x0100;
    CopyName(pmoc->szPname, port.name);
    pmoc->wTechnology = MOD_MIDIPORT;
    pmoc->wChannelMask = 0xFFFF;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR, DWORD_PTR, DWORD fdwOpen)
{
    if (const auto fault = Fault("midiOutOpen")) {
        if (phmo != nullptr)
            *phmo = nullptr;
        return *fault;
    }
    if (phmo == nullptr)
        return MMSYSERR_INVALPARAM;
    *phmo = nullptr;
    if ((fdwOpen & CALLBACK_TYPEMASK) != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG;
    ListedPort port;
    if (!FindListed(true, uDeviceID, port))
        return MMSYSERR_BADDEVICEID;
    auto handle = std::make_unique<MidiOutPortHandle>();
    if (const Status held = PortLock::TakeFor(true, *port.backend, port.info, port.name, handle->portLock); !held.ok())
        return ToResult(held);
    handle->backend = port.backend;
    const Status s = port.backend->OpenOutput(port.info, handle->connection);
    if (!s.ok() || handle->connection == nullptr)
        return s.ok() ? MMSYSERR_ERROR : ToResult(s);
    std::lock_guard lock(gHandleMutex);
    gHandles.insert(handle.get());
    *phmo = handle.release();
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT hmo)
{
    MMSYS_FAULT("midiOutClose");
    if (!Valid(hmo))
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard send(hmo->sendMutex);
        const Status s = hmo->connection->Close();
        if (!s.ok())
            return ToResult(s);
    }
    {
        std::lock_guard lock(gHandleMutex);
        gHandles.erase(hmo);
    }
    delete hmo;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    MMSYS_FAULT("midiOutShortMsg");
    if (!Valid(hmo))
        return MMSYSERR_INVALHANDLE;
    uint8_t bytes[3] = {static_cast<uint8_t>(dwMsg), static_cast<uint8_t>(dwMsg >> 8), static_cast<uint8_t>(dwMsg >> 16)};
    const uint8_t status = bytes[0];
    if (status < 0x80)
        return CodeForText("The short message does not begin with a MIDI status byte");
    if (status == 0xF0 || status == 0xF7)
        return CodeForText("System exclusive data cannot be sent as a short message");
    const size_t count = mmsys::ShortMessageLength(status);
    std::lock_guard send(hmo->sendMutex);
    return ToResult(hmo->connection->SendShort(bytes, count));
}

MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    MMSYS_FAULT("midiOutPrepareHeader");
    if (!Valid(hmo))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pmh, cbmh))
        return r;
    if (pmh->lpData == nullptr && pmh->dwBufferLength > 0)
        return MMSYSERR_INVALPARAM;
    pmh->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    MMSYS_FAULT("midiOutLongMsg");
    if (!Valid(hmo))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pmh, cbmh))
        return r;
    if ((pmh->dwFlags & MHDR_PREPARED) == 0)
        return MIDIERR_UNPREPARED;
    std::lock_guard send(hmo->sendMutex);
    pmh->dwFlags = (pmh->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    const CablePacer pacer;
    const auto* data = reinterpret_cast<const uint8_t*>(pmh->lpData);
    const Status s = hmo->connection->SendLong(data, pmh->dwBufferLength);
    if (s.ok())
        pacer.WaitFor(pmh->dwBufferLength);
    pmh->dwFlags = (pmh->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    return ToResult(s);
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    MMSYS_FAULT("midiOutUnprepareHeader");
    if (!Valid(hmo))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pmh, cbmh))
        return r;
    // midiOutLongMsg is synchronous, so the buffer is never still queued here.
    pmh->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutReset(HMIDIOUT hmo)
{
    MMSYS_FAULT("midiOutReset");
    return Valid(hmo) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// ---- input --------------------------------------------------------------------

UINT midiInGetNumDevs()
{
    std::lock_guard lock(gServiceMutex);
    gInputs = ListPorts(false);
    gInputsListed = true;
    return static_cast<UINT>(gInputs.size());
}

MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic)
{
    MMSYS_FAULT("midiInGetDevCapsA");
    if (pmic == nullptr || cbmic != sizeof(MIDIINCAPSA))
        return MMSYSERR_INVALPARAM;
    ListedPort port;
    if (!FindListed(false, uDeviceID, port))
        return MMSYSERR_BADDEVICEID;
    std::memset(pmic, 0, sizeof *pmic);
    pmic->wMid = 0xFF;
    pmic->vDriverVersion = 0x0100;
    CopyName(pmic->szPname, port.name);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen)
{
    if (const auto fault = Fault("midiInOpen")) {
        if (phmi != nullptr)
            *phmi = nullptr;
        return *fault;
    }
    if (phmi == nullptr)
        return MMSYSERR_INVALPARAM;
    *phmi = nullptr;
    const DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION)
        return MMSYSERR_INVALFLAG;
    if (kind == CALLBACK_FUNCTION && dwCallback == 0)
        return MMSYSERR_INVALPARAM;
    ListedPort port;
    if (!FindListed(false, uDeviceID, port))
        return MMSYSERR_BADDEVICEID;
    auto handle = std::make_unique<MidiInPortHandle>();
    if (const Status held = PortLock::TakeFor(false, *port.backend, port.info, port.name, handle->portLock); !held.ok())
        return ToResult(held);
    handle->backend = port.backend;
    handle->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<MidiInProc>(dwCallback) : nullptr;
    handle->instance = dwInstance;
    const Status s = port.backend->OpenInput(port.info, *handle, handle->connection);
    if (!s.ok() || handle->connection == nullptr)
        return s.ok() ? MMSYSERR_ERROR : ToResult(s);
    MidiInPortHandle* h = handle.get();
    h->thread = std::thread([h] { h->Run(); });
    std::lock_guard lock(gHandleMutex);
    gHandles.insert(handle.get());
    *phmi = handle.release();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    MMSYS_FAULT("midiInPrepareHeader");
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pmh, cbmh))
        return r;
    if (pmh->lpData == nullptr || pmh->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(hmi->mutex);
    pmh->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    MMSYS_FAULT("midiInUnprepareHeader");
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pmh, cbmh))
        return r;
    std::lock_guard lock(hmi->mutex);
    if ((pmh->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    pmh->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    MMSYS_FAULT("midiInAddBuffer");
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pmh, cbmh))
        return r;
    std::lock_guard lock(hmi->mutex);
    if ((pmh->dwFlags & MHDR_PREPARED) == 0)
        return MIDIERR_UNPREPARED;
    if ((pmh->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    pmh->dwBytesRecorded = 0;
    pmh->dwFlags = (pmh->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    hmi->buffers.push_back(pmh);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN hmi)
{
    MMSYS_FAULT("midiInStart");
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard lock(hmi->mutex);
        if (!hmi->started) {
            hmi->started = true;
            hmi->startTime = std::chrono::steady_clock::now();
        }
    }
    return ToResult(hmi->connection->Start());
}

MMRESULT midiInStop(HMIDIIN hmi)
{
    MMSYS_FAULT("midiInStop");
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    const Status s = hmi->connection->Stop();
    std::lock_guard lock(hmi->mutex);
    hmi->started = false;
    return ToResult(s);
}

MMRESULT midiInReset(HMIDIIN hmi)
{
    MMSYS_FAULT("midiInReset");
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    const Status s = hmi->connection->Stop();
    std::unique_lock lock(hmi->mutex);
    hmi->started = false;
    if (std::this_thread::get_id() == hmi->thread.get_id()) {
        hmi->DoReset(lock);  // called from within the callback
    } else {
        // Everything that arrived before is handled first; the buffers come back on the
        // callback thread, and this returns once they have.
        bool done = false;
        hmi->events.push_back(MidiInPortHandle::Reset{&done});
        hmi->wake.notify_one();
        hmi->resetDone.wait(lock, [&] { return done; });
    }
    return ToResult(s);
}

MMRESULT midiInClose(HMIDIIN hmi)
{
    MMSYS_FAULT("midiInClose");
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    if (std::this_thread::get_id() == hmi->thread.get_id())
        return MMSYSERR_HANDLEBUSY;  // not from within the port's own callback
    {
        std::lock_guard lock(hmi->mutex);
        if (!hmi->buffers.empty())
            return MIDIERR_STILLPLAYING;
    }
    const Status s = hmi->connection->Close();
    if (!s.ok())
        return ToResult(s);
    {
        std::lock_guard lock(gHandleMutex);
        gHandles.erase(hmi);
    }
    {
        std::lock_guard lock(hmi->mutex);
        hmi->quit = true;
        hmi->wake.notify_one();
    }
    hmi->thread.join();
    delete hmi;
    return MMSYSERR_NOERROR;
}

#include "InputPort.h"

#include "PortLock.h"

#include "Service.h"

#include <type_traits>

namespace mmsys {

InputPort::InputPort(Notify notify) : FNotify(std::move(notify)) {}

InputPort::~InputPort()
{
    // A port freed while its connection is open disconnects first, so the backend stops
    // delivering before the queue goes.
    if (FConnection && !FConnectionClosed)
        (void)FConnection->Close();
    EndThread();
    FConnection.reset();
}

void InputPort::HoldLock(std::unique_ptr<PortLock> lock) { FPortLock = std::move(lock); }

void InputPort::Attach(std::shared_ptr<Backend> backend, std::unique_ptr<InputConnection> connection)
{
    FBackend = std::move(backend);
    FConnection = std::move(connection);
    FThread = std::thread([this] { Run(); });
}

DWORD InputPort::Now() const
{
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStartTime).count());
}

// ---- the caller's side ------------------------------------------------------------

MMRESULT InputPort::Prepare(MIDIHDR& header)
{
    std::lock_guard lock(FMutex);
    if (FClosed)
        return MMSYSERR_INVALHANDLE;
    header.dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT InputPort::Unprepare(MIDIHDR& header)
{
    std::lock_guard lock(FMutex);
    if (FClosed)
        return MMSYSERR_INVALHANDLE;
    if ((header.dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    header.dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT InputPort::AddBuffer(MIDIHDR& header)
{
    std::lock_guard lock(FMutex);
    if (FClosed)
        return MMSYSERR_INVALHANDLE;
    if ((header.dwFlags & MHDR_PREPARED) == 0)
        return MIDIERR_UNPREPARED;
    if ((header.dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    header.dwBytesRecorded = 0;
    header.dwFlags = (header.dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    FBuffers.push_back(&header);
    return MMSYSERR_NOERROR;
}

MMRESULT InputPort::Start()
{
    std::lock_guard control(FControl);
    {
        std::lock_guard lock(FMutex);
        if (FClosed)
            return MMSYSERR_INVALHANDLE;
        if (!FStarted) {
            FStarted = true;
            FStartTime = std::chrono::steady_clock::now();
        }
    }
    return ToResult(FConnection->Start());
}

MMRESULT InputPort::Stop()
{
    std::lock_guard control(FControl);
    {
        std::lock_guard lock(FMutex);
        if (FClosed)
            return MMSYSERR_INVALHANDLE;
    }
    const Status s = FConnection->Stop();
    std::lock_guard lock(FMutex);
    FStarted = false;
    return ToResult(s);
}

MMRESULT InputPort::Reset()
{
    Status s;
    {
        std::lock_guard control(FControl);
        {
            std::lock_guard lock(FMutex);
            if (FClosed)
                return MMSYSERR_INVALHANDLE;
        }
        s = FConnection->Stop();
    }
    std::unique_lock lock(FMutex);
    FStarted = false;
    if (OnOwnThread()) {
        HandBackAll(lock);  // called from within the callback
    } else {
        // Everything that arrived before is handled first; the buffers come back on the port's
        // thread, and this returns once they have.
        bool done = false;
        FEvents.push_back(ResetRequest{&done});
        FWake.notify_one();
        FResetDone.wait(lock, [&] { return done; });
    }
    return ToResult(s);
}

MMRESULT InputPort::Close()
{
    if (OnOwnThread())
        return MMSYSERR_HANDLEBUSY;  // not from within the port's own callback
    {
        std::lock_guard control(FControl);
        {
            std::lock_guard lock(FMutex);
            if (FClosed)
                return MMSYSERR_INVALHANDLE;
            if (!FBuffers.empty())
                return MIDIERR_STILLPLAYING;
        }
        const Status s = FConnection->Close();
        if (!s.ok())
            return ToResult(s);
        FConnectionClosed = true;
        std::lock_guard lock(FMutex);
        FClosed = true;
    }
    // The thread ends outside the control lock: a callback still running may call the port
    // (and is told it is closed) instead of waiting for a lock held by this join.
    EndThread();
    return MMSYSERR_NOERROR;
}

void InputPort::EndThread()
{
    {
        std::lock_guard lock(FMutex);
        FClosed = true;
        FQuit = true;
        FWake.notify_one();
    }
    if (FThread.joinable() && !OnOwnThread())
        FThread.join();
}

// ---- the backend's side -------------------------------------------------------------

void InputPort::ShortMessage(const uint8_t* bytes, size_t count)
{
    DWORD msg = 0;
    for (size_t i = 0; i < count && i < 3; ++i)
        msg |= static_cast<DWORD>(bytes[i]) << (8 * i);
    Push(Short {msg, 0});
}

void InputPort::SysExBytes(const uint8_t* bytes, size_t count)
{
    if (count > 0)
        Push(SysEx {std::vector<uint8_t>(bytes, bytes + count), 0});
}

void InputPort::InputError(const std::string& text) { Push(Broken {0, text}); }

void InputPort::Push(Event e)
{
    std::lock_guard lock(FMutex);
    if (!FStarted || FQuit)
        return;
    std::visit(
        [this](auto& ev) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ev)>, ResetRequest>)
                ev.time = Now();
        },
        e);
    FEvents.push_back(std::move(e));
    FWake.notify_one();
}

// ---- the port's thread -------------------------------------------------------------

void InputPort::Call(std::unique_lock<std::mutex>& lock, UINT msg, DWORD_PTR p1, DWORD_PTR p2)
{
    lock.unlock();
    if (FNotify)
        FNotify(msg, p1, p2);
    lock.lock();
}

// Hands the front buffer back (the lock is released around the callback).
void InputPort::HandBack(std::unique_lock<std::mutex>& lock, UINT msg, DWORD time)
{
    MIDIHDR* h = FBuffers.front();
    FBuffers.pop_front();
    h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    Call(lock, msg, reinterpret_cast<DWORD_PTR>(h), time);
}

void InputPort::FillSysEx(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& bytes, DWORD time)
{
    for (const uint8_t b : bytes) {
        // A new message began before the last ended: the buffer goes back broken, also when
        // it holds none of that message's bytes yet (its earlier pieces went out full).
        if (b == 0xF0 && FInSysEx && !FBuffers.empty())
            HandBack(lock, MIM_LONGERROR, time);
        if (!FInSysEx && b != 0xF0)
            continue;  // belongs to no message: the rest of a broken one, or begun before Start
        FInSysEx = b != 0xF7;
        if (FBuffers.empty())
            continue;  // no buffer queued: the byte is lost, as on any MIDI input
        MIDIHDR* h = FBuffers.front();
        h->lpData[h->dwBytesRecorded++] = static_cast<char>(b);
        if (b == 0xF7 || h->dwBytesRecorded >= h->dwBufferLength)
            HandBack(lock, MIM_LONGDATA, time);
    }
}

void InputPort::HandBackAll(std::unique_lock<std::mutex>& lock)
{
    FInSysEx = false;
    while (!FBuffers.empty())
        HandBack(lock, MIM_LONGDATA, Now());
}

void InputPort::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FQuit || !FEvents.empty(); });
        if (FQuit) {
            // A reset still waiting is not left waiting for good.
            for (auto& e : FEvents) {
                if (auto* r = std::get_if<ResetRequest>(&e))
                    *r->done = true;
            }
            FEvents.clear();
            FResetDone.notify_all();
            return;
        }
        Event e = std::move(FEvents.front());
        FEvents.pop_front();
        // What was accepted while the port was started is handled even when it has been
        // stopped since: a reset hands the buffers back only after all of it.
        if (auto* s = std::get_if<Short>(&e)) {
            Call(lock, MIM_DATA, s->message, s->time);
        } else if (auto* x = std::get_if<SysEx>(&e)) {
            FillSysEx(lock, x->bytes, x->time);
        } else if (auto* b = std::get_if<Broken>(&e)) {
            if (FInSysEx && !FBuffers.empty())
                HandBack(lock, MIM_LONGERROR, b->time);  // even when empty: see FillSysEx
            // Whether or not a buffer came back broken, input may be gone (a whole message, the
            // start of one, or all that follows): the text goes to the callback.
            Call(lock, MIM_ERROR, CodeForText(b->text), b->time);
            FInSysEx = false;
        } else if (auto* r = std::get_if<ResetRequest>(&e)) {
            HandBackAll(lock);
            *r->done = true;
            FResetDone.notify_all();
        }
    }
}

}  // namespace mmsys

// One open input port of the MIDI service: it is the sink of its backend connection, keeps the
// queue of what arrived and the caller's buffers, and runs the thread that fills the buffers
// with SysEx bytes and makes the callback's calls. Private to the service; tests drive it
// directly against a connection of their own.
#pragma once

#include "Backend.h"
#include "MmSystem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace mmsys {

class PortLock;

class InputPort final : public InputSink {
public:
    // How the port reaches its owner's callback: message (MIM_*), param1, param2. Called on the
    // port's own thread only, one call at a time.
    using Notify = std::function<void(UINT message, DWORD_PTR param1, DWORD_PTR param2)>;

    explicit InputPort(Notify notify);
    // Closes the connection and ends the thread when Close did not.
    ~InputPort() override;
    InputPort(const InputPort&) = delete;
    InputPort& operator=(const InputPort&) = delete;

    // Takes the connection `backend` opened with this port as its sink (the backend is kept
    // while the port lives) and starts the thread.
    void Attach(std::shared_ptr<Backend> backend, std::unique_ptr<InputConnection> connection);
    // Keeps the lock that makes this process the port's one user until the port is gone.
    void HoldLock(std::unique_ptr<PortLock> lock);

    // The calls behind midiIn*: each gives MMSYSERR_INVALHANDLE once the port is closed.
    MMRESULT Prepare(MIDIHDR& header);
    MMRESULT Unprepare(MIDIHDR& header);    // MIDIERR_STILLPLAYING while queued
    MMRESULT AddBuffer(MIDIHDR& header);    // MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING
    MMRESULT Start();
    MMRESULT Stop();
    // Stops, then hands every queued buffer back after all that arrived before; returns once
    // it has (at once when called from the port's own thread).
    MMRESULT Reset();
    // MMSYSERR_HANDLEBUSY from the port's own thread, MIDIERR_STILLPLAYING while buffers are
    // queued; a connection that fails to close leaves the port open.
    MMRESULT Close();

    // InputSink: called by the backend's thread.
    void ShortMessage(const uint8_t* bytes, size_t count) override;
    void SysExBytes(const uint8_t* bytes, size_t count) override;
    void InputError(const std::string& text) override;

private:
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
    struct ResetRequest {
        bool* done;
    };
    using Event = std::variant<Short, SysEx, Broken, ResetRequest>;

    bool OnOwnThread() const { return std::this_thread::get_id() == FThread.get_id(); }
    DWORD Now() const;
    void Push(Event e);
    void Call(std::unique_lock<std::mutex>& lock, UINT msg, DWORD_PTR p1, DWORD_PTR p2);
    void HandBack(std::unique_lock<std::mutex>& lock, UINT msg, DWORD time);
    void FillSysEx(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& bytes, DWORD time);
    void HandBackAll(std::unique_lock<std::mutex>& lock);
    void Run();
    void EndThread();

    std::unique_ptr<PortLock> FPortLock;  // declared first: given back last
    const Notify FNotify;
    // Held around every call of the connection and while the port closes, so a close on one
    // thread and a start on another never meet inside the backend.
    std::mutex FControl;
    std::shared_ptr<Backend> FBackend;
    std::unique_ptr<InputConnection> FConnection;
    bool FConnectionClosed = false;

    std::mutex FMutex;  // everything below
    std::condition_variable FWake;
    std::condition_variable FResetDone;
    std::deque<Event> FEvents;
    std::deque<MIDIHDR*> FBuffers;  // queued, the front one is being filled
    bool FStarted = false;
    bool FClosed = false;
    bool FQuit = false;
    bool FInSysEx = false;
    std::chrono::steady_clock::time_point FStartTime = std::chrono::steady_clock::now();
    std::thread FThread;
};

}  // namespace mmsys

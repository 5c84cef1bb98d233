#include "JackOpener.h"

#include "JackOwnClients.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace mmsys {

namespace {

// True while an open that was given up on is still inside jack_client_open.
std::atomic<bool> gOpenPending{false};

}  // namespace

struct JackOpener::State {
    enum class Next { Wait, Close, Leave };

    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;     // jack_client_open returned
    bool abandoned = false;  // nobody waits for the open any more
    jack_client_t* client = nullptr;
    Next next = Next::Wait;  // after the open: what the thread does
    bool closed = false;     // jack_client_close returned

    void Run()
    {
        jack_status_t status{};
        jack_client_t* c = jack_client_open(OwnClientName().c_str(), JackNoStartServer, &status);
        std::unique_lock lock(mutex);
        opened = true;
        if (abandoned) {
            lock.unlock();
            // Nobody takes this client any more; the server answered after all, so it can be
            // told (the lock libjack holds for the open is free again).
            if (c != nullptr)
                jack_client_close(c);
            gOpenPending.store(false);
            return;
        }
        client = c;
        gOpenPending.store(false);
        changed.notify_all();
        if (c == nullptr)
            return;
        changed.wait(lock, [this] { return next != Next::Wait; });
        if (next == Next::Leave)
            return;
        lock.unlock();
        jack_deactivate(c);
        jack_client_close(c);
        lock.lock();
        closed = true;
        changed.notify_all();
    }
};

std::unique_ptr<JackOpener> JackOpener::Open(std::chrono::milliseconds wait, jack_client_t*& client, bool& answered)
{
    client = nullptr;
    answered = false;
    if (gOpenPending.exchange(true))
        return nullptr;  // the last one is still stuck: this one would wait behind it in libjack
    auto state = std::make_shared<State>();
    try {
        std::thread([state] { state->Run(); }).detach();
    } catch (const std::system_error&) {
        gOpenPending.store(false);
        answered = true;
        return nullptr;
    }
    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_for(lock, wait, [&] { return state->opened; })) {
        state->abandoned = true;
        return nullptr;
    }
    answered = true;
    client = state->client;
    if (client == nullptr)
        return nullptr;
    lock.unlock();
    return std::unique_ptr<JackOpener>(new JackOpener(std::move(state)));
}

bool JackOpener::OpenPending() { return gOpenPending.load(); }

JackOpener::~JackOpener()
{
    {
        std::lock_guard lock(FState->mutex);
        if (FState->next != State::Next::Wait)
            return;
        FState->next = State::Next::Leave;
    }
    FState->changed.notify_all();
}

bool JackOpener::Close(std::chrono::milliseconds wait)
{
    std::unique_lock lock(FState->mutex);
    if (FState->next == State::Next::Wait) {
        FState->next = State::Next::Close;
        FState->changed.notify_all();
    }
    return FState->changed.wait_for(lock, wait, [this] { return FState->closed; });
}

}  // namespace mmsys

// The thread that opens our JACK client ("Patchloft-<pid>", JackOwnClients.h) and, when the
// client goes, closes it. jack_client_open and jack_client_close wait without end for a server
// that was stopped (SIGSTOP) or hangs, so both run on a thread of their own and are waited for
// with a bound. One thread does both: between the two it waits, so that at the close it is
// there already (on a busy machine a new thread can wait milliseconds for a core).
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <memory>

namespace mmsys {

class JackOpener {
public:
    // Opens the client, waited for at most `wait`; `client` is null when the open failed
    // (`answered` true) or did not return in time (`answered` false: the thread closes the client
    // if it comes after all). While such an open is still inside libjack (which lets one open run
    // at a time) the next one is given up at once. Null where there is no client.
    static std::unique_ptr<JackOpener> Open(std::chrono::milliseconds wait, jack_client_t*& client, bool& answered);
    // Whether an open that was given up on is still inside jack_client_open.
    static bool OpenPending();

    // Lets the thread end without closing the client (one that is kept, see JackClient::Open).
    ~JackOpener();
    JackOpener(const JackOpener&) = delete;
    JackOpener& operator=(const JackOpener&) = delete;

    // Deactivates and closes the client on the thread, waited for at most `wait`; false when it
    // did not return in time (the thread is left to it). Once only.
    bool Close(std::chrono::milliseconds wait);

private:
    struct State;
    explicit JackOpener(std::shared_ptr<State> state) : FState(std::move(state)) {}
    std::shared_ptr<State> FState;
};

}  // namespace mmsys

// The client a JACK backend lists and opens its connections on, shared by the backend and its
// open ports (which open themselves anew on it after the server went, see OpenJackOutput and
// OpenJackInput).
//
// Once the server has gone (shut down, or given up for not answering), the next open takes a
// new client on the server there now (a restarted one, or the one that answers again), and so
// does the next listing after a shutdown, unless another is being taken at that moment. While
// the ports are watched, a thread of its own does it as well: it tells the watchers when the
// server has gone (its ports are listed no more), then tries every kRetry until a server
// answers, takes a client on it and tells them again.
#pragma once

#include "Backend.h"
#include "JackClient.h"
#include "WatcherList.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mmsys {

class JackClients : public std::enable_shared_from_this<JackClients> {
public:
    static constexpr std::chrono::milliseconds kRetry{1000};

    // `client` is the one the backend was made with (never null).
    explicit JackClients(std::shared_ptr<JackClient> client);
    ~JackClients();
    JackClients(const JackClients&) = delete;
    JackClients& operator=(const JackClients&) = delete;

    // The client while its server runs; null once it is down.
    std::shared_ptr<JackClient> Current();
    // The client a listing of the output (`output`) or the input ports is made on; null while
    // none answers (see above).
    std::shared_ptr<JackClient> ForList(bool output);
    // The active client for an open of an output (`output`) or an input port: after the server
    // has gone, a new one on the server there now, else a failure with a text. `restarted`:
    // the client is newer than the last listing of that direction (a port missing on it then
    // means that the list is old).
    Status ForOpen(bool output, std::shared_ptr<JackClient>& client, bool& restarted);
    // Calls `changed` whenever a port may have come, gone or been renamed, and when the server
    // has gone or one has come, until the token goes (see Backend::WatchPorts).
    std::shared_ptr<void> Watch(std::function<void()> changed);

private:
    // With FRenewMutex held: a new client in place of one that is down (activated when
    // `activate`), and the watchers told; a failure with a text when none answers.
    Status RenewLocked(bool activate);
    // The thread that renews the client for the watchers (see above).
    void Revive();
    void StartReviving();
    void Unwatch();
    // With FWatchMutex held: ends the thread.
    void StopReviving();

    std::mutex FMutex;  // guards the fields below; never held while the server is asked anything
    std::shared_ptr<JackClient> FClient;                   // never null
    std::array<std::shared_ptr<JackClient>, 2> FListedOn;  // the client each direction was last listed on
    bool FStop = false;                                    // the thread is to end
    std::shared_ptr<JackClient> FWaitingOn;                // the client the thread waits to go down
    std::condition_variable FStopChanged;

    std::mutex FWatchMutex;            // held while the thread starts or ends
    std::atomic<int> FWatching{0};     // watchers' tokens alive (changed under FWatchMutex)
    std::thread FReviver;              // under FWatchMutex

    std::mutex FRenewMutex;  // held while a new client is taken (one at a time)
    std::shared_ptr<WatcherList> FWatchers;  // of every client of this backend
};

}  // namespace mmsys

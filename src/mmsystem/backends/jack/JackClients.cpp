// The JACK backend's client and its renewal after the server went (see JackClients.h).
#include "JackClients.h"

#include "JackConnection.h"

namespace mmsys {

JackClients::JackClients(std::shared_ptr<JackClient> client)
    : FClient(std::move(client)), FListedOn{FClient, FClient}, FWatchers(FClient->Watchers())
{
}

JackClients::~JackClients()
{
    std::lock_guard watch(FWatchMutex);
    StopReviving();
}

std::shared_ptr<JackClient> JackClients::Current()
{
    std::lock_guard lock(FMutex);
    return FClient->Down() ? nullptr : FClient;
}

std::shared_ptr<JackClient> JackClients::ForList(bool output)
{
    std::shared_ptr<JackClient> client;
    const bool watched = FWatching.load() > 0;
    {
        std::lock_guard lock(FMutex);
        client = FClient;
    }
    // Never behind another renewal (the watchers' thread may be waiting for a server that
    // does not answer). A server that was given up on may still be stopped: an open on it
    // would hold the listing for seconds (the next open, or the watchers' thread, tries it).
    if (client->Down() && !client->GivenUp()) {
        std::unique_lock renew(FRenewMutex, std::try_to_lock);
        if (renew.owns_lock())
            RenewLocked(watched);
    }
    std::lock_guard lock(FMutex);
    if (FClient->Down())
        return nullptr;
    FListedOn[output ? 0 : 1] = FClient;
    return FClient;
}

Status JackClients::ForOpen(bool output, std::shared_ptr<JackClient>& client, bool& restarted)
{
    {
        std::lock_guard renew(FRenewMutex);
        if (Status s = RenewLocked(true); !s.ok())
            return s;
    }
    std::shared_ptr<JackClient> c;
    {
        std::lock_guard lock(FMutex);
        c = FClient;
        restarted = FListedOn[output ? 0 : 1] != c;
    }
    // Listing needs no active client; a port of ours does.
    if (!c->Activate())
        return Status::Fail(c->Down() ? c->DownText() : "JACK: the server did not activate our client");
    client = std::move(c);
    return Status::Ok();
}

Status JackClients::RenewLocked(bool activate)
{
    std::shared_ptr<JackClient> current;
    {
        std::lock_guard lock(FMutex);
        current = FClient;
    }
    if (!current->Down())
        return Status::Ok();
    // The dead client is kept (see JackClient::Open).
    JackOpenResult result{};
    auto fresh = JackClient::Open(&result, FWatchers);
    if (fresh == nullptr && current->GivenUp())
        return Status::Fail(kJackNoAnswer);  // the server stopped answering, and still does not
    if (fresh == nullptr)
        return Status::Fail(result == JackOpenResult::NoAnswer
                                ? "JACK: the server has shut down and the one there now does not answer"
                                : "JACK: the server has shut down and none answers now");
    // Activated before anyone takes it: the watchers hear of the new server's ports.
    if (activate && !fresh->Activate())
        return Status::Fail(fresh->Down() ? fresh->DownText() : "JACK: the server did not activate our client");
    {
        std::lock_guard lock(FMutex);
        FClient = std::move(fresh);
    }
    FWatchers->Notify();  // the new server's ports
    return Status::Ok();
}

std::shared_ptr<void> JackClients::Watch(std::function<void()> changed)
{
    auto token = FWatchers->Add(std::move(changed));
    // JACK tells an active client of the ports' changes only.
    if (auto client = Current())
        client->Activate();
    StartReviving();
    return std::shared_ptr<void>(new int(0), [self = shared_from_this(), token = std::move(token)](void* p) mutable {
        token.reset();  // no call of this watcher is under way from here on
        self->Unwatch();
        delete static_cast<int*>(p);
    });
}

void JackClients::StartReviving()
{
    std::lock_guard watch(FWatchMutex);
    if (FWatching.fetch_add(1) > 0)
        return;
    {
        std::lock_guard lock(FMutex);
        FStop = false;
    }
    FReviver = std::thread([this] { Revive(); });
}

void JackClients::Unwatch()
{
    std::lock_guard watch(FWatchMutex);
    if (FWatching.fetch_sub(1) > 1)
        return;
    StopReviving();
}

void JackClients::StopReviving()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
        if (FWaitingOn != nullptr)
            FWaitingOn->WakeDownWaiter();
    }
    FStopChanged.notify_all();
    // Its longest step is an open, which has a bound (JackClient::Open).
    if (FReviver.joinable())
        FReviver.join();
}

void JackClients::Revive()
{
    for (;;) {
        std::shared_ptr<JackClient> client;
        {
            std::lock_guard lock(FMutex);
            if (FStop)
                return;
            client = FClient;
            FWaitingOn = client;
        }
        client->WaitDown();
        {
            std::lock_guard lock(FMutex);
            FWaitingOn.reset();
            if (FStop)
                return;
        }
        if (!client->Down())
            continue;
        FWatchers->Notify();  // its ports are listed no more
        for (;;) {
            {
                std::lock_guard renew(FRenewMutex);
                if (RenewLocked(true).ok())
                    break;
            }
            std::unique_lock lock(FMutex);
            if (FStopChanged.wait_for(lock, kRetry, [this] { return FStop; }))
                return;
        }
    }
}

}  // namespace mmsys

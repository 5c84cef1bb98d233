// The JACK backend: the listing, and the client the connections are opened on (see
// JackBackend.h).
#include "JackBackend.h"

#include "JackBridges.h"
#include "JackClient.h"
#include "JackConnection.h"
#include "JackInput.h"
#include "JackOutput.h"
#include "JackOwnClients.h"

#include <jack/midiport.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mmsys {

namespace {

// The server libjack opens our client on: the one JACK_DEFAULT_SERVER names, else "default".
// Read as libjack reads it, for this process's whole life (a restarted server is found under
// the same name).
std::string ServerName()
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    return server != nullptr && *server != '\0' ? server : "default";
}

class JackBackend final : public Backend {
public:
    explicit JackBackend(std::shared_ptr<JackClient> client)
        : FClient(std::move(client)), FWatchers(FClient->Watchers()) {}

    std::string Name() const override { return "JACK"; }
    // A JACK server belongs to one user, and one port name on two servers names two ports: the
    // lock goes by the user, the server and the port.
    std::optional<std::string> LockKey(const PortInfo& port) const override
    {
        return "JACK " + std::to_string(getuid()) + " " + FServer + " " + port.address;
    }
    std::vector<PortInfo> OutputPorts() override { return Ports(JackPortIsInput); }
    BridgeLimit OutputBridgeLimit(const PortInfo& port) const override { return JackBridgeLimit(port.address); }
    std::vector<PortInfo> InputPorts() override { return Ports(JackPortIsOutput); }

    Status OpenOutput(const PortInfo& port, std::unique_ptr<OutputConnection>& out) override
    {
        std::shared_ptr<JackClient> client;
        bool restarted = false;
        if (Status s = ClientForOpen(client, restarted); !s.ok())
            return s;
        return OpenJackOutput(std::move(client), port.address, restarted, out);
    }

    Status OpenInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputConnection>& out) override
    {
        std::shared_ptr<JackClient> client;
        bool restarted = false;
        if (Status s = ClientForOpen(client, restarted); !s.ok())
            return s;
        return OpenJackInput(std::move(client), port.address, sink, restarted, out);
    }

    // JACK's port registrations and renames; the watchers go over to the client of a restarted
    // server.
    // JACK tells an active client of them only.
    std::shared_ptr<void> WatchPorts(std::function<void()> changed) override
    {
        if (auto client = Client())
            client->Activate();
        return FWatchers->Add(std::move(changed));
    }

private:
    // The client while its server runs; null after a shutdown (nothing is listed then).
    std::shared_ptr<JackClient> Client()
    {
        std::lock_guard lock(FMutex);
        return FClient->Down() ? nullptr : FClient;
    }

    // The client for an open. After the server has shut down, a new client on the server that
    // answers now (a restarted one): the ports listed before are found there again by name.
    // The dead client is kept (see JackClient::Open).
    Status ClientForOpen(std::shared_ptr<JackClient>& client, bool& restarted)
    {
        std::lock_guard lock(FMutex);
        if (FClient->Down()) {
            JackOpenResult result{};
            auto fresh = JackClient::Open(&result, FWatchers);
            if (fresh == nullptr && FClient->GivenUp())
                return Status::Fail(kJackNoAnswer);  // the server stopped answering, and still does not
            if (fresh == nullptr)
                return Status::Fail(result == JackOpenResult::NoAnswer
                                        ? "JACK: the server has shut down and the one there now does not answer"
                                        : "JACK: the server has shut down and none answers now");
            FClient = std::move(fresh);
            FRestarted = true;
        }
        // Listing needs no active client; a port of ours does.
        if (!FClient->Activate())
            return Status::Fail(FClient->Down() ? FClient->DownText() : "JACK: the server did not activate our client");
        client = FClient;
        restarted = FRestarted;
        return Status::Ok();
    }

    // Other clients' MIDI ports with these flags, in the server's order; not ports of ours
    // (this process's, or another Patchloft's: see JackOwnClients.h).
    std::vector<PortInfo> Ports(unsigned long flags)
    {
        std::vector<PortInfo> ports;
        auto client = Client();
        if (client == nullptr)
            return ports;
        jack_client_t* c = client->Handle();
        const char** names = jack_get_ports(c, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (names == nullptr)
            return ports;
        for (const char** n = names; *n != nullptr; ++n) {
            jack_port_t* p = jack_port_by_name(c, *n);
            if (p == nullptr || jack_port_is_mine(c, p) || IsOwnPort(p))
                continue;
            ports.push_back({*n, *n, *n});
        }
        jack_free(names);
        return ports;
    }

    std::mutex FMutex;
    const std::string FServer = ServerName();
    std::shared_ptr<JackClient> FClient;  // never null; replaced after a shutdown (ClientForOpen)
    bool FRestarted = false;
    std::shared_ptr<WatcherList> FWatchers;  // of every client of this backend
};

}  // namespace

std::shared_ptr<Backend> CreateJackBackend()
{
    JackOpenResult result{};
    auto client = JackClient::Open(&result);
    if (result == JackOpenResult::NoAnswer)
        std::fprintf(stderr, "JACK: the server does not answer (it may be stopped or hung): its ports are not listed\n");
    if (client == nullptr)
        return nullptr;
    return std::make_shared<JackBackend>(std::move(client));
}

}  // namespace mmsys

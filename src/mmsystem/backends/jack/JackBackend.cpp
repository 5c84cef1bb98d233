// The JACK backend: the listing, and the client the connections are opened on (see
// JackBackend.h).
#include "JackBackend.h"

#include "JackBridges.h"
#include "JackClient.h"
#include "JackClients.h"
#include "JackConnection.h"
#include "JackInput.h"
#include "JackOutput.h"
#include "JackOwnClients.h"

#include <jack/midiport.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
        : FClients(std::make_shared<JackClients>(std::move(client)))
    {
    }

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
        if (Status s = FClients->ForOpen(true, client, restarted); !s.ok())
            return s;
        return OpenJackOutput(std::move(client), port.address, restarted, Reopen(true), out);
    }

    Status OpenInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputConnection>& out) override
    {
        std::shared_ptr<JackClient> client;
        bool restarted = false;
        if (Status s = FClients->ForOpen(false, client, restarted); !s.ok())
            return s;
        return OpenJackInput(std::move(client), port.address, sink, restarted, Reopen(false), out);
    }

    // JACK's port registrations and renames, and the server going and coming (see JackClients.h).
    std::shared_ptr<void> WatchPorts(std::function<void()> changed) override
    {
        return FClients->Watch(std::move(changed));
    }

private:
    // How a port of ours opens itself anew after the server went.
    JackClientForOpen Reopen(bool output) const
    {
        return [clients = FClients, output](std::shared_ptr<JackClient>& client, bool& restarted) {
            return clients->ForOpen(output, client, restarted);
        };
    }

    // Other clients' MIDI ports with these flags, in the server's order; not ports of ours
    // (this process's, or another Patchloft's: see JackOwnClients.h).
    std::vector<PortInfo> Ports(unsigned long flags)
    {
        std::vector<PortInfo> ports;
        auto client = FClients->ForList(flags == JackPortIsInput);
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

    const std::string FServer = ServerName();
    std::shared_ptr<JackClients> FClients;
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

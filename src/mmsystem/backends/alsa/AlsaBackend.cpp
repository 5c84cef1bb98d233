#include "AlsaBackend.h"

#include "AlsaConnections.h"
#include "AlsaPortWatch.h"
#include "AlsaSequencer.h"

#include <cstdio>

namespace mmsys {

namespace {

constexpr unsigned kOutputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kInputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

bool ParseAddress(const std::string& text, snd_seq_addr_t& a)
{
    unsigned client = 0, port = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u:%u%c", &client, &port, &rest) != 2 || client > 255 || port > 255)
        return false;
    a.client = static_cast<unsigned char>(client);
    a.port = static_cast<unsigned char>(port);
    return true;
}

class AlsaBackend final : public Backend {
public:
    explicit AlsaBackend(std::shared_ptr<AlsaSequencer> seq) : FSeq(std::move(seq)) {}

    std::string Name() const override { return "ALSA"; }
    // Every user of the machine shares the sequencer and its port numbers: one lock per port
    // for the whole machine.
    std::optional<std::string> LockKey(const PortInfo& port) const override { return "ALSA " + port.address; }
    std::vector<PortInfo> OutputPorts() override { return List(kOutputCaps); }
    std::vector<PortInfo> InputPorts() override { return List(kInputCaps); }

    Status OpenOutput(const PortInfo& port, std::unique_ptr<OutputConnection>& out) override
    {
        snd_seq_addr_t a;
        if (Status s = Find(port, kOutputCaps, a); !s.ok())
            return s;
        return AlsaOutput::Open(FSeq, a, Label(port), out);
    }

    Status OpenInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputConnection>& out) override
    {
        snd_seq_addr_t a;
        if (Status s = Find(port, kInputCaps, a); !s.ok())
            return s;
        return AlsaInput::Open(FSeq, a, Label(port), sink, out);
    }

    // The sequencer's announcements, heard by a client of the watch's own.
    std::shared_ptr<void> WatchPorts(std::function<void()> changed) override
    {
        return WatchAlsaPorts(std::move(changed));
    }

private:
    static std::string Label(const PortInfo& port) { return "\"" + port.name + "\" (" + port.address + ")"; }

    std::vector<PortInfo> List(unsigned caps) const
    {
        std::vector<PortInfo> ports;
        snd_seq_t* seq = FSeq->Handle();
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq, client) >= 0) {
            const int c = snd_seq_client_info_get_client(client);
            if (c == SND_SEQ_CLIENT_SYSTEM || c == FSeq->ClientId())
                continue;
            const std::string clientName = snd_seq_client_info_get_name(client);
            snd_seq_port_info_set_client(port, c);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq, port) >= 0) {
                const unsigned have = snd_seq_port_info_get_capability(port);
                if ((have & caps) != caps || (have & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
                    continue;
                const std::string name = snd_seq_port_info_get_name(port);
                ports.push_back({name, clientName + ":" + name,
                                 std::to_string(c) + ":" + std::to_string(snd_seq_port_info_get_port(port))});
            }
        }
        return ports;
    }

    // The listed port, if it is still there, with the same name and the wanted capabilities
    // (a port number freed by one client can be taken by another).
    Status Find(const PortInfo& listed, unsigned caps, snd_seq_addr_t& a) const
    {
        if (!ParseAddress(listed.address, a))
            return Status::Fail("ALSA sequencer: \"" + listed.address + "\" is no port address");
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_any_port_info(FSeq->Handle(), a.client, a.port, info) < 0 ||
            listed.name != snd_seq_port_info_get_name(info) ||
            (snd_seq_port_info_get_capability(info) & caps) != caps)
            return Status::Fail("ALSA sequencer: the port " + Label(listed) + " has gone");
        return Status::Ok();
    }

    std::shared_ptr<AlsaSequencer> FSeq;
};

}  // namespace

std::shared_ptr<Backend> CreateAlsaBackend()
{
    auto seq = AlsaSequencer::Open();
    if (seq == nullptr)
        return nullptr;
    return std::make_shared<AlsaBackend>(std::move(seq));
}

}  // namespace mmsys

/*
 * Lists the ports of the ALSA sequencer and opens connections to them, all through one shared
 * AlsaSequencer client. Listing walks the clients and each one's ports, filters them by capability
 * and keeps every port's numeric address as text. Opening parses that text again, asks the
 * sequencer whether the port is still the one listed, and only then hands the address to
 * AlsaOutput or AlsaInput. The factory has to load libasound first, since everything else here
 * calls it through the Asound() table.
 */
#include "AlsaBackend.h"

#include "AlsaConnections.h"
#include "AlsaPortWatch.h"
#include "AlsaSequencer.h"

#include <unistd.h>

#include <cstdio>

namespace mmsys {

namespace {

constexpr unsigned kOutputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kInputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

bool ParseAddress(const std::string& text, snd_seq_addr_t& a)
{
    unsigned client = 0, port = 0;
    char rest = 0;
    // The %c catches trailing text: "14:0" converts two fields and passes, "14:0x" converts three
    // and "14" one, so both fail. The limit of 255 keeps the casts below from wrapping, say,
    // client 270 to 14.
    if (std::sscanf(text.c_str(), "%u:%u%c", &client, &port, &rest) != 2 || client > 255 || port > 255)
        return false;
    a.client = static_cast<unsigned char>(client);
    a.port = static_cast<unsigned char>(port);
    return true;
}

class AlsaBackend final : public Backend {
public:
    // `seq` must not be null: the methods use it unchecked.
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
        // `a` has no value until Find succeeds, so a failure returns before it is used.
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
        AlsaRecord<snd_seq_client_info_t> clientRecord(Asound().snd_seq_client_info_sizeof);
        AlsaRecord<snd_seq_port_info_t> portRecord(Asound().snd_seq_port_info_sizeof);
        snd_seq_client_info_t* client = clientRecord.get();
        snd_seq_port_info_t* port = portRecord.get();
        // The record is the walk's only state: each query looks for the next client above the
        // number it holds and stores the one found, so -1 starts before client 0.
        Asound().snd_seq_client_info_set_client(client, -1);
        while (Asound().snd_seq_query_next_client(seq, client) >= 0) {
            const int c = Asound().snd_seq_client_info_get_client(client);
            if (c == SND_SEQ_CLIENT_SYSTEM || c == FSeq->ClientId())
                continue;
            const std::string clientName = Asound().snd_seq_client_info_get_name(client);
            Asound().snd_seq_port_info_set_client(port, c);
            // The port record is reused for every client; without this reset the walk would go on
            // from the previous client's last port number.
            Asound().snd_seq_port_info_set_port(port, -1);
            while (Asound().snd_seq_query_next_port(seq, port) >= 0) {
                const unsigned have = Asound().snd_seq_port_info_get_capability(port);
                // Every wanted bit must be there: a port with WRITE but not SUBS_WRITE is no
                // output port. NO_EXPORT marks ports their owner wants left out of such lists.
                if ((have & caps) != caps || (have & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
                    continue;
                const std::string name = Asound().snd_seq_port_info_get_name(port);
                // The address, such as "14:0", is written in the form ParseAddress reads back.
                ports.push_back({name, clientName + ":" + name,
                                 std::to_string(c) + ":" + std::to_string(Asound().snd_seq_port_info_get_port(port))});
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
        AlsaRecord<snd_seq_port_info_t> record(Asound().snd_seq_port_info_sizeof);
        snd_seq_port_info_t* info = record.get();
        // The order matters: name and capabilities are read only once the query has filled the
        // record. A port renamed since the listing counts as gone too.
        if (Asound().snd_seq_get_any_port_info(FSeq->Handle(), a.client, a.port, info) < 0 ||
            listed.name != Asound().snd_seq_port_info_get_name(info) ||
            (Asound().snd_seq_port_info_get_capability(info) & caps) != caps)
            return Status::Fail("ALSA sequencer: the port " + Label(listed) + " has gone");
        return Status::Ok();
    }

    // Shared with the connections opened from here, which may outlive the backend: the client
    // closes with its last holder.
    std::shared_ptr<AlsaSequencer> FSeq;
};

}  // namespace

std::shared_ptr<Backend> CreateAlsaBackend()
{
    // ALSA's sequencer is always this device: without it there is none, and the library is
    // neither loaded nor asked (reading its configuration to find that out takes half a
    // millisecond).
    if (access(kSequencerDevice, F_OK) != 0)
        return nullptr;
    // Comes before AlsaSequencer::Open, whose first library call would otherwise go through a null
    // pointer in the table.
    if (const std::string failure = LoadAsound(); !failure.empty()) {
        std::fprintf(stderr, "%s: the ALSA ports are not listed\n", failure.c_str());
        return nullptr;
    }
    auto seq = AlsaSequencer::Open();
    if (seq == nullptr)
        return nullptr;
    return std::make_shared<AlsaBackend>(std::move(seq));
}

}  // namespace mmsys

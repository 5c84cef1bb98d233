#include "AlsaSequencer.h"

#include "AlsaMessages.h"
#include "CablePacer.h"
#include "ShortMessages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace mmsys {

namespace {

void Silent(const char*, int, const char*, int, const char*, ...) {}

// The library prints its own failures to standard error; a missing sequencer is not
// worth a line on the terminal.
class QuietLibrary {
public:
    QuietLibrary() : FSaved(*Asound().snd_lib_error) { Asound().snd_lib_error_set_handler(&Silent); }
    ~QuietLibrary() { Asound().snd_lib_error_set_handler(FSaved); }
    QuietLibrary(const QuietLibrary&) = delete;
    QuietLibrary& operator=(const QuietLibrary&) = delete;

private:
    snd_lib_error_handler_t FSaved;
};

std::vector<pollfd> Descriptors(snd_seq_t* seq, short events)
{
    const int n = Asound().snd_seq_poll_descriptors_count(seq, events);
    std::vector<pollfd> fds(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        const int got = Asound().snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(n), events);
        fds.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    return fds;
}

std::chrono::microseconds CableTime(const snd_seq_event_t& ev)
{
    const size_t bytes = snd_seq_ev_is_variable(&ev) ? ev.data.ext.len : 3;
    return kCableTimePerByte * static_cast<long>(bytes);
}

}  // namespace

std::string AlsaText(const std::string& what, int err)
{
    return "ALSA sequencer: " + what + ": " + Asound().snd_strerror(err);
}

bool SendMeansGone(int err)
{
    switch (-err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ESHUTDOWN:
    case EIO:
        return true;
    default:
        return false;
    }
}

std::string GoneText(const std::string& label) { return "ALSA sequencer: the port " + label + " has gone"; }

std::shared_ptr<AlsaSequencer> AlsaSequencer::Open()
{
    snd_seq_t* seq = nullptr;
    {
        const QuietLibrary quiet;
        if (Asound().snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            return nullptr;
    }
    const int client = Asound().snd_seq_client_id(seq);
    if (client < 0 || Asound().snd_seq_set_client_name(seq, "Patchloft") < 0 ||
        Asound().snd_seq_set_client_pool_input(seq, kInputPool) < 0 ||
        Asound().snd_seq_set_input_buffer_size(seq, kInputBufferBytes) < 0) {
        Asound().snd_seq_close(seq);
        return nullptr;
    }
    return std::shared_ptr<AlsaSequencer>(new AlsaSequencer(seq, client));
}

AlsaSequencer::AlsaSequencer(snd_seq_t* seq, int client) : FSeq(seq), FClient(client) {}

AlsaSequencer::~AlsaSequencer()
{
    StopThread();
    Asound().snd_seq_close(FSeq);
}

Status AlsaSequencer::CreatePort(const std::string& name, unsigned caps, int& port)
{
    // Not for others to route (NO_EXPORT): a port of ours is one connection of ours, made by
    // us, so other clients' lists leave it out (another Patchloft's, whose listing skips such
    // ports, among them), and no patchbay connects a third port to it.
    const int r = Asound().snd_seq_create_simple_port(FSeq, name.c_str(), caps | SND_SEQ_PORT_CAP_NO_EXPORT,
                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (r < 0)
        return Status::Fail(AlsaText("cannot create a port of ours", r));
    port = r;
    return Status::Ok();
}

Status AlsaSequencer::DeletePort(int port)
{
    const int r = Asound().snd_seq_delete_simple_port(FSeq, port);
    if (r < 0)
        return Status::Fail(AlsaText("cannot remove our port " + std::to_string(FClient) + ":" + std::to_string(port), r));
    return Status::Ok();
}

bool AlsaSequencer::Subscribed(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) const
{
    AlsaRecord<snd_seq_port_subscribe_t> record(Asound().snd_seq_port_subscribe_sizeof);
    snd_seq_port_subscribe_t* sub = record.get();
    Asound().snd_seq_port_subscribe_set_sender(sub, &sender);
    Asound().snd_seq_port_subscribe_set_dest(sub, &dest);
    return Asound().snd_seq_get_port_subscription(FSeq, sub) == 0;
}

Status AlsaSequencer::Output(snd_seq_event_t& ev, const std::string& target, bool& waited)
{
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + kSendGiveUp;
    waited = false;
    for (;;) {
        int r;
        {
            std::lock_guard lock(FSendMutex);
            r = Asound().snd_seq_event_output_direct(FSeq, &ev);
        }
        if (r >= 0)
            return Status::Ok();
        if (r == -EINTR)
            continue;
        if (SendMeansGone(r))
            return Status::Fail(GoneText(target));
        if (r != -EAGAIN)
            return Status::Fail(AlsaText("sending to " + target + " failed", r));
        if (Clock::now() >= giveUp)
            return Status::Fail("ALSA sequencer: " + target + " takes no data: its buffer stays full");
        // "Try again" comes from a full pool of ours (poll says when there is room) or from
        // a receiver's full buffer (it empties no faster than the receiver reads): wait for
        // room, then give the receiver at least the cable time of this event.
        waited = true;
        auto fds = Descriptors(FSeq, POLLOUT);
        const auto pause = std::max(std::chrono::microseconds(1000), CableTime(ev));
        if (!fds.empty()) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
            if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(ms, 0))) < 0 && errno != EINTR)
                return Status::Fail(AlsaText("waiting to send to " + target, -errno));
        }
        std::this_thread::sleep_for(pause);
    }
}

// ---- input ----------------------------------------------------------------------

Status AlsaSequencer::AddInput(int port, InputSink& sink)
{
    {
        std::lock_guard lock(FInputMutex);
        Receiver& r = FReceivers[port];
        r.sink = &sink;
        r.started = false;
        r.pending.clear();
    }
    const Status s = StartThread();
    if (!s.ok()) {
        std::lock_guard lock(FInputMutex);
        FReceivers.erase(port);
    }
    return s;
}

void AlsaSequencer::SetStarted(int port, bool started)
{
    std::lock_guard lock(FInputMutex);
    const auto it = FReceivers.find(port);
    if (it == FReceivers.end())
        return;
    it->second.started = started;
    it->second.pending.clear();
}

void AlsaSequencer::RemoveInput(int port)
{
    bool last;
    {
        std::lock_guard lock(FInputMutex);
        FReceivers.erase(port);
        last = FReceivers.empty();
    }
    if (last)
        StopThread();
}

Status AlsaSequencer::StartThread()
{
    std::lock_guard lock(FThreadMutex);
    if (FThread.joinable())
        return Status::Ok();
    // The thread's decoder (it owns it) is made here, so that its failure is the caller's:
    // the thread itself could tell no input, as none has started yet.
    snd_midi_event_t* made = nullptr;
    if (Asound().snd_midi_event_new(32, &made) < 0)
        return Status::Fail("ALSA sequencer: no memory to decode input");
    std::unique_ptr<snd_midi_event_t, void (*)(snd_midi_event_t*)> decoder(made, Asound().snd_midi_event_free);
    Asound().snd_midi_event_no_status(made, 1);
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0)
        return Status::Fail(AlsaText("cannot start the input thread", -errno));
    try {
        FThread = std::thread([this, d = std::move(decoder)] { ReadLoop(d.get()); });
    } catch (const std::system_error& e) {
        close(FWakeFd);
        FWakeFd = -1;
        return Status::Fail(AlsaText("cannot start the input thread", -e.code().value()));
    }
    return Status::Ok();
}

void AlsaSequencer::StopThread()
{
    std::lock_guard lock(FThreadMutex);
    if (!FThread.joinable())
        return;
    const uint64_t one = 1;
    while (write(FWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    FThread.join();
    close(FWakeFd);
    FWakeFd = -1;
}

void AlsaSequencer::ReadLoop(snd_midi_event_t* decoder)
{
    std::vector<pollfd> fds = Descriptors(FSeq, POLLIN);
    const size_t seqCount = fds.size();
    fds.push_back({FWakeFd, POLLIN, 0});
    // Until the sequencer fails to read, wait on it and on the wake-up; after that, only on
    // the wake-up (its descriptor would stay readable and make the wait spin).
    bool reading = true;
    for (;;) {
        pollfd* first = reading ? fds.data() : &fds.back();
        const size_t count = reading ? fds.size() : 1;
        for (size_t i = 0; i < count; ++i)
            first[i].revents = 0;
        if (poll(first, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            ReportAll(AlsaText("waiting for input failed", -errno));
            reading = false;
            continue;
        }
        if (fds.back().revents != 0)
            break;
        if (reading) {
            bool ready = false;
            for (size_t i = 0; i < seqCount; ++i)
                ready = ready || fds[i].revents != 0;
            if (ready)
                reading = Drain(decoder);
        }
    }
}

bool AlsaSequencer::Drain(snd_midi_event_t* decoder)
{
    for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int r = Asound().snd_seq_event_input(FSeq, &ev);
        if (r == -EAGAIN)
            break;
        if (r == -EINTR)
            continue;
        if (r == -ENOSPC) {
            // The kernel's buffer for us overflowed and was emptied.
            FlushAll();
            ReportAll("ALSA sequencer: input overrun: the sender was faster than we could read; data were lost");
            continue;
        }
        if (r < 0) {
            FlushAll();
            ReportAll(AlsaText("reading input failed", r));
            return false;
        }
        if (ev != nullptr)
            Dispatch(*ev, decoder);
    }
    FlushAll();
    return true;
}

void AlsaSequencer::Dispatch(const snd_seq_event_t& ev, snd_midi_event_t* decoder)
{
    std::lock_guard lock(FInputMutex);
    const auto it = FReceivers.find(ev.dest.port);
    if (it == FReceivers.end() || ev.dest.client != FClient)
        return;
    Receiver& r = it->second;
    if (!r.started)
        return;
    if (ev.type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED) {
        // The sequencer tells our port that a connection to it is gone: its source went away
        // or someone removed it. Nothing more comes from there.
        const snd_seq_connect_t& c = ev.data.connect;
        if (ev.source.client == SND_SEQ_CLIENT_SYSTEM && c.dest.client == FClient && c.dest.port == ev.dest.port) {
            Flush(r);
            r.sink->InputError("ALSA sequencer: the connection from " + std::to_string(c.sender.client) + ":" +
                               std::to_string(c.sender.port) + " has gone (its port went away or was disconnected)");
        }
        return;
    }
    if (ev.type == SND_SEQ_EVENT_SYSEX) {
        if (!snd_seq_ev_is_variable(&ev) || ev.data.ext.len == 0)
            return;
        const auto* bytes = static_cast<const uint8_t*>(ev.data.ext.ptr);
        // A new message ends what was pending before it.
        if (bytes[0] == 0xF0)
            Flush(r);
        r.pending.insert(r.pending.end(), bytes, bytes + ev.data.ext.len);
        if (r.pending.back() == 0xF7 || r.pending.size() >= 4096)
            Flush(r);
        return;
    }
    uint8_t buf[32];
    const size_t n = alsa::DecodeShort(decoder, ev, buf, sizeof buf);
    if (n == 0)
        return;
    Flush(r);  // keep the order of what came before
    for (size_t i = 0; i < n;) {
        // The decoder writes each message with its status byte; a stray byte goes on its own.
        const size_t len = std::min(std::max<size_t>(ShortMessageLength(buf[i]), 1), n - i);
        r.sink->ShortMessage(buf + i, len);
        i += len;
    }
}

void AlsaSequencer::Flush(Receiver& r)
{
    if (r.pending.empty())
        return;
    r.sink->SysExBytes(r.pending.data(), r.pending.size());
    r.pending.clear();
}

void AlsaSequencer::FlushAll()
{
    std::lock_guard lock(FInputMutex);
    for (auto& [port, r] : FReceivers)
        if (r.started)
            Flush(r);
}

void AlsaSequencer::ReportAll(const std::string& text)
{
    std::lock_guard lock(FInputMutex);
    for (auto& [port, r] : FReceivers)
        if (r.started)
            r.sink->InputError(text);
}

}  // namespace mmsys

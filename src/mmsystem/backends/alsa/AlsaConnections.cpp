#include "AlsaConnections.h"

#include "AlsaMessages.h"
#include "CablePacer.h"

#include <algorithm>
#include <cstdio>

namespace mmsys {

namespace {

std::string AddressText(const snd_seq_addr_t& a) { return std::to_string(a.client) + ":" + std::to_string(a.port); }

snd_seq_addr_t Own(const AlsaSequencer& seq, int port)
{
    snd_seq_addr_t a;
    a.client = static_cast<unsigned char>(seq.ClientId());
    a.port = static_cast<unsigned char>(port);
    return a;
}

}  // namespace

// ---- output ---------------------------------------------------------------------

Status AlsaOutput::Open(std::shared_ptr<AlsaSequencer> seq, const snd_seq_addr_t& target, const std::string& label,
                        std::unique_ptr<OutputConnection>& out)
{
    int port = -1;
    Status s = seq->CreatePort("out " + AddressText(target), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, port);
    if (!s.ok())
        return s;
    const int r = Asound().snd_seq_connect_to(seq->Handle(), port, target.client, target.port);
    if (r < 0) {
        seq->DeletePort(port);
        return Status::Fail(AlsaText("cannot connect to " + label, r));
    }
    snd_midi_event_t* encoder = nullptr;
    if (Asound().snd_midi_event_new(16, &encoder) < 0) {
        Asound().snd_seq_disconnect_to(seq->Handle(), port, target.client, target.port);
        seq->DeletePort(port);
        return Status::Fail("ALSA sequencer: no memory for the port's encoder");
    }
    out.reset(new AlsaOutput(std::move(seq), port, target, label, encoder));
    return Status::Ok();
}

AlsaOutput::AlsaOutput(std::shared_ptr<AlsaSequencer> seq, int port, const snd_seq_addr_t& target, std::string label,
                       snd_midi_event_t* encoder)
    : FSeq(std::move(seq)), FOwn(Own(*FSeq, port)), FTarget(target), FLabel(std::move(label)), FEncoder(encoder)
{
}

AlsaOutput::~AlsaOutput()
{
    if (!FClosed)
        Close();
    Asound().snd_midi_event_free(FEncoder);
}

Status AlsaOutput::CheckConnected() const
{
    if (FClosed)
        return Status::Fail("ALSA sequencer: the connection to " + FLabel + " is closed");
    if (!FSeq->Subscribed(FOwn, FTarget))
        return Status::Fail(GoneText(FLabel));
    return Status::Ok();
}

Status AlsaOutput::Failed(const Status& s) const
{
    // A send the port's going made fail with some other text: the port's going is the cause.
    if (!FClosed && !FSeq->Subscribed(FOwn, FTarget))
        return Status::Fail(GoneText(FLabel));
    return s;
}

void AlsaOutput::Address(snd_seq_event_t& ev) const
{
    snd_seq_ev_set_source(&ev, FOwn.port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
}

Status AlsaOutput::SendShort(const uint8_t* bytes, size_t count)
{
    if (Status s = CheckConnected(); !s.ok())
        return s;
    snd_seq_event_t ev;
    if (!alsa::EncodeShort(FEncoder, bytes, count, ev)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", count > 0 ? bytes[0] : 0);
        return Status::Fail(std::string("ALSA sequencer: no sequencer event carries the message ") + hex);
    }
    Address(ev);
    bool waited = false;
    if (Status s = FSeq->Output(ev, FLabel, waited); !s.ok())
        return Failed(s);
    return Status::Ok();
}

Status AlsaOutput::Send(const uint8_t* bytes, size_t count, bool atCableRate)
{
    if (count == 0)
        return CheckConnected();
    // Each chunk is handed on when the cable would have carried it whole. The first sets the
    // pace for the rest from the moment it really left: a late wake-up then delays the whole
    // message instead of letting the later chunks catch up, so the start of the next message
    // is never closer to this one's start than the cable allows. A chunk that had to wait for
    // the receiver sets the pace anew in the same way, so no burst follows the wait. Unpaced,
    // the chunks go as fast as the sequencer takes them (it blocks while its pool is full).
    // Below the cable's rate every byte is paced, each on its own.
    const bool slow = FRate < kCableBytesPerSecond;
    const size_t chunk = slow ? 1 : kChunk;
    atCableRate = atCableRate || slow;
    CablePacer pacer(FRate);
    size_t paced = 0;  // bytes that left before the pacer's start
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(chunk, count - done);
        if (atCableRate)
            pacer.WaitFor(done + n - paced);
        if (Status s = CheckConnected(); !s.ok())
            return s;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(n), const_cast<uint8_t*>(bytes + done));
        Address(ev);
        bool waited = false;
        if (Status s = FSeq->Output(ev, FLabel, waited); !s.ok())
            return Failed(s);
        done += n;
        if (paced == 0 || waited) {
            pacer = CablePacer(FRate);
            paced = done;
        }
    }
    return Status::Ok();
}

Status AlsaOutput::Close()
{
    if (FClosed)
        return Status::Ok();
    // A port that has gone took the subscription with it; there is nothing to disconnect.
    if (FSeq->Subscribed(FOwn, FTarget)) {
        const int r = Asound().snd_seq_disconnect_to(FSeq->Handle(), FOwn.port, FTarget.client, FTarget.port);
        if (r < 0 && FSeq->Subscribed(FOwn, FTarget))
            return Status::Fail(AlsaText("cannot disconnect from " + FLabel, r));
    }
    if (Status s = FSeq->DeletePort(FOwn.port); !s.ok())
        return s;
    FClosed = true;
    return Status::Ok();
}

// ---- input ----------------------------------------------------------------------

Status AlsaInput::Open(std::shared_ptr<AlsaSequencer> seq, const snd_seq_addr_t& source, const std::string& label,
                       InputSink& sink, std::unique_ptr<InputConnection>& out)
{
    int port = -1;
    Status s = seq->CreatePort("in " + AddressText(source), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, port);
    if (!s.ok())
        return s;
    s = seq->AddInput(port, sink);
    if (!s.ok()) {
        seq->DeletePort(port);
        return s;
    }
    const int r = Asound().snd_seq_connect_from(seq->Handle(), port, source.client, source.port);
    if (r < 0) {
        seq->RemoveInput(port);
        seq->DeletePort(port);
        return Status::Fail(AlsaText("cannot connect from " + label, r));
    }
    out.reset(new AlsaInput(std::move(seq), port, source, label));
    return Status::Ok();
}

AlsaInput::AlsaInput(std::shared_ptr<AlsaSequencer> seq, int port, const snd_seq_addr_t& source, std::string label)
    : FSeq(std::move(seq)), FOwn(Own(*FSeq, port)), FSource(source), FLabel(std::move(label))
{
}

AlsaInput::~AlsaInput()
{
    if (!FClosed)
        Close();
}

Status AlsaInput::Start()
{
    if (FClosed)
        return Status::Fail("ALSA sequencer: the connection from " + FLabel + " is closed");
    FSeq->SetStarted(FOwn.port, true);
    return Status::Ok();
}

Status AlsaInput::Stop()
{
    FSeq->SetStarted(FOwn.port, false);
    return Status::Ok();
}

Status AlsaInput::Close()
{
    if (FClosed)
        return Status::Ok();
    if (FSeq->Subscribed(FSource, FOwn)) {
        const int r = Asound().snd_seq_disconnect_from(FSeq->Handle(), FOwn.port, FSource.client, FSource.port);
        if (r < 0 && FSeq->Subscribed(FSource, FOwn))
            return Status::Fail(AlsaText("cannot disconnect from " + FLabel, r));
    }
    FSeq->RemoveInput(FOwn.port);
    if (Status s = FSeq->DeletePort(FOwn.port); !s.ok())
        return s;
    FClosed = true;
    return Status::Ok();
}

}  // namespace mmsys

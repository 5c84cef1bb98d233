// The two connections of the ALSA backend: a port of ours subscribed to the chosen port,
// one for each direction.
#pragma once

#include "AlsaSequencer.h"
#include "Backend.h"

#include <memory>
#include <string>

namespace mmsys {

// Sends to one sequencer port through a port of ours ("Patchloft:out 14:0") that is
// subscribed to it. Short messages become sequencer events; a long buffer goes out as sysex
// events of at most kChunk bytes, each handed on no earlier than the MIDI cable would have
// carried it, so no buffer behind us fills up. Before each event it checks that the
// subscription still stands: a port that has gone is a failure, never a silent drop.
class AlsaOutput final : public OutputConnection {
public:
    static constexpr size_t kChunk = 256;

    // Creates our port and connects it to `target` ("Midi Through Port-0 (14:0)" is `label`).
    static Status Open(std::shared_ptr<AlsaSequencer> seq, const snd_seq_addr_t& target, const std::string& label,
                       std::unique_ptr<OutputConnection>& out);
    ~AlsaOutput() override;

    Status SendShort(const uint8_t* bytes, size_t count) override;
    Status SendLong(const uint8_t* bytes, size_t count) override { return Send(bytes, count, true); }
    Status SendLongAtOnce(const uint8_t* bytes, size_t count) override { return Send(bytes, count, false); }
    // Below the cable's rate each byte is its own event, handed on when the rate allows it,
    // at once (MHDR_ATONCE) too: a device slower than the cable takes no burst.
    Status SetRate(DWORD bytesPerSecond) override
    {
        FRate = bytesPerSecond;
        return Status::Ok();
    }
    Status Close() override;

private:
    Status Send(const uint8_t* bytes, size_t count, bool atCableRate);
    AlsaOutput(std::shared_ptr<AlsaSequencer> seq, int port, const snd_seq_addr_t& target, std::string label,
               snd_midi_event_t* encoder);
    Status CheckConnected() const;
    // `s`, a failed send's status, or the port's going where that is what made it fail.
    Status Failed(const Status& s) const;
    void Address(snd_seq_event_t& ev) const;

    std::shared_ptr<AlsaSequencer> FSeq;
    snd_seq_addr_t FOwn;
    snd_seq_addr_t FTarget;
    std::string FLabel;
    snd_midi_event_t* FEncoder;
    bool FClosed = false;
    DWORD FRate = kCableBytesPerSecond;
};

// Receives from one sequencer port through a port of ours ("Patchloft:in 14:0") that it is
// subscribed to; the sequencer's input thread hands what arrives to the sink.
class AlsaInput final : public InputConnection {
public:
    static Status Open(std::shared_ptr<AlsaSequencer> seq, const snd_seq_addr_t& source, const std::string& label,
                       InputSink& sink, std::unique_ptr<InputConnection>& out);
    ~AlsaInput() override;

    Status Start() override;
    Status Stop() override;
    Status Close() override;

private:
    AlsaInput(std::shared_ptr<AlsaSequencer> seq, int port, const snd_seq_addr_t& source, std::string label);

    std::shared_ptr<AlsaSequencer> FSeq;
    snd_seq_addr_t FOwn;
    snd_seq_addr_t FSource;
    std::string FLabel;
    bool FClosed = false;
};

}  // namespace mmsys

/*
 * Gives the ALSA tests the two ends of a MIDI path: a sequencer client that sends, and a recorder
 * of what the service's input callback delivers. PeerClient addresses its events to whoever is
 * subscribed to its port, so the receiver has to be connected before anything is sent. In
 * InputRecorder the service calls Proc, which fills the lists under FMutex and wakes FCond; the
 * test side waits on that condition and then takes copies under the same mutex. The small
 * functions at the top turn a VirMIDI port name into the names of its raw device.
 */
#include "AlsaFixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace patchloft::test {

bool SequencerPresent() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

namespace {
void CardAndDevice(const std::string& virmidiPortName, int& card, int& device)
{
    // Both numbers must be read, or the name is refused: "VirMIDI 0-2" gives card 0 and device 2.
    // Text after the second number is not looked at.
    if (std::sscanf(virmidiPortName.c_str(), "VirMIDI %d-%d", &card, &device) != 2)
        throw std::runtime_error("not a VirMIDI port: " + virmidiPortName);
}
}  // namespace

std::string RawDeviceOf(const std::string& virmidiPortName)
{
    int card = -1, device = -1;
    CardAndDevice(virmidiPortName, card, device);
    return "/dev/snd/midiC" + std::to_string(card) + "D" + std::to_string(device);
}

std::string RawHwNameOf(const std::string& virmidiPortName)
{
    int card = -1, device = -1;
    CardAndDevice(virmidiPortName, card, device);
    return "hw:" + std::to_string(card) + "," + std::to_string(device);
}

// ---- PeerClient -------------------------------------------------------------------

PeerClient::PeerClient(const std::string& name, unsigned caps) : FName(name)
{
    if (snd_seq_open(&FSeq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
        throw std::runtime_error("the peer cannot open the sequencer");
    snd_seq_set_client_name(FSeq, ("peer " + name).c_str());
    FPort = snd_seq_create_simple_port(FSeq, name.c_str(), caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (FPort < 0)
        throw std::runtime_error("the peer cannot create its port");
}

PeerClient::~PeerClient() { Close(); }

// Asks the open handle for the client number, so take the address before Close, as "128:0" for
// client 128 and port 0.
std::string PeerClient::Address() const { return std::to_string(snd_seq_client_id(FSeq)) + ":" + std::to_string(FPort); }

void PeerClient::SetInputPool(int events)
{
    if (snd_seq_set_client_pool_input(FSeq, static_cast<size_t>(events)) < 0)
        throw std::runtime_error("the peer cannot set its input pool");
}

snd_seq_addr_t PeerClient::Addr() const
{
    snd_seq_addr_t addr;
    addr.client = static_cast<unsigned char>(snd_seq_client_id(FSeq));
    addr.port = static_cast<unsigned char>(FPort);
    return addr;
}

std::vector<snd_seq_addr_t> PeerClient::Subscriptions(snd_seq_query_subs_type_t type) const
{
    snd_seq_query_subscribe_t* q = nullptr;
    snd_seq_query_subscribe_alloca(&q);
    const snd_seq_addr_t root = Addr();
    snd_seq_query_subscribe_set_root(q, &root);
    snd_seq_query_subscribe_set_type(q, type);
    snd_seq_query_subscribe_set_index(q, 0);
    std::vector<snd_seq_addr_t> others;
    // The subscribers are fetched one index at a time. A negative result means there is none at
    // this index, which is how the list ends.
    while (snd_seq_query_port_subscribers(FSeq, q) >= 0) {
        others.push_back(*snd_seq_query_subscribe_get_addr(q));
        snd_seq_query_subscribe_set_index(q, snd_seq_query_subscribe_get_index(q) + 1);
    }
    return others;
}

int PeerClient::Subscribers() const
{
    return static_cast<int>(Subscriptions(SND_SEQ_QUERY_SUBS_READ).size() +
                            Subscriptions(SND_SEQ_QUERY_SUBS_WRITE).size());
}

void PeerClient::DisconnectReaders()
{
    const snd_seq_addr_t self = Addr();
    // The list is complete before the first removal, so removing entries cannot shift the indexes
    // of a running query. Only ports that read from this one are cut off; those that write to it
    // stay.
    for (const auto& reader : Subscriptions(SND_SEQ_QUERY_SUBS_READ)) {
        snd_seq_port_subscribe_t* sub = nullptr;
        snd_seq_port_subscribe_alloca(&sub);
        snd_seq_port_subscribe_set_sender(sub, &self);
        snd_seq_port_subscribe_set_dest(sub, &reader);
        if (snd_seq_unsubscribe_port(FSeq, sub) < 0)
            throw std::runtime_error("the peer cannot remove its subscription");
    }
}

void PeerClient::Close()
{
    // The null check lets the destructor call this again after a test has closed the client
    // itself.
    if (FSeq != nullptr)
        snd_seq_close(FSeq);
    FSeq = nullptr;
}

int PeerClient::Output(snd_seq_event_t& ev)
{
    // Subscribers as destination and direct delivery mean no queue and no timing. The byte count
    // of a success becomes 0, so callers can compare the result with 0.
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(FPort));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    const int r = snd_seq_event_output_direct(FSeq, &ev);  // the bytes sent, or an error
    return r < 0 ? r : 0;
}

int PeerClient::SendSysEx(const std::vector<uint8_t>& bytes, size_t chunk)
{
    // 600 bytes with a chunk of 256 go as events of 256, 256 and 88 bytes. `chunk` must be at
    // least 1, or `done` would never advance. After an error the earlier chunks have already gone
    // out.
    for (size_t done = 0; done < bytes.size();) {
        const size_t n = std::min(chunk, bytes.size() - done);
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The event only points into `bytes`; nothing is copied here, so the vector must live
        // until Output returns.
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(n), const_cast<uint8_t*>(bytes.data() + done));
        if (const int r = Output(ev); r < 0)
            return r;
        done += n;
    }
    return 0;
}

int PeerClient::SendEvent(snd_seq_event_t ev) { return Output(ev); }

int PeerClient::SendShort(const std::vector<uint8_t>& bytes)
{
    snd_midi_event_t* enc = nullptr;
    if (snd_midi_event_new(16, &enc) < 0)
        return -ENOMEM;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_midi_event_encode(enc, bytes.data(), static_cast<long>(bytes.size()), &ev);
    // The encoder can go before the event is sent, because a short message's values lie in the
    // event itself.
    snd_midi_event_free(enc);
    return Output(ev);
}

// ---- InputRecorder ----------------------------------------------------------------

InputRecorder::~InputRecorder()
{
    if (FHandle != nullptr)
        Close();
}

mmsys::MMRESULT InputRecorder::Open(mmsys::UINT index)
{
    mmsys::MMRESULT r = mmsys::midiInOpen(&FHandle, index, reinterpret_cast<mmsys::DWORD_PTR>(&Proc),
                            reinterpret_cast<mmsys::DWORD_PTR>(this), mmsys::CALLBACK_FUNCTION);
    if (r != mmsys::MMSYSERR_NOERROR)
        return r;
    // The buffer is queued before the start, so a SysEx that comes at once has somewhere to go. If
    // a step after midiInOpen fails, FHandle stays set and the destructor still runs Close.
    FHeader = mmsys::MIDIHDR{};
    FHeader.lpData = FBuffer.data();
    FHeader.dwBufferLength = kBufferSize;
    if ((r = mmsys::midiInPrepareHeader(FHandle, &FHeader, sizeof FHeader)) != mmsys::MMSYSERR_NOERROR)
        return r;
    if ((r = mmsys::midiInAddBuffer(FHandle, &FHeader, sizeof FHeader)) != mmsys::MMSYSERR_NOERROR)
        return r;
    return mmsys::midiInStart(FHandle);
}

mmsys::MMRESULT InputRecorder::Close()
{
    {
        // Set before the reset, which hands the queued buffer back through Proc: queued again
        // there, it could not be unprepared. The lock ends before the service is called, since
        // Proc takes the same mutex. The flag is not cleared again, so a recorder serves one Open.
        std::lock_guard lock(FMutex);
        FClosing = true;
    }
    mmsys::MMRESULT r = mmsys::midiInStop(FHandle);
    if (r == mmsys::MMSYSERR_NOERROR)
        r = mmsys::midiInReset(FHandle);
    if (r == mmsys::MMSYSERR_NOERROR)
        r = mmsys::midiInUnprepareHeader(FHandle, &FHeader, sizeof FHeader);
    if (r == mmsys::MMSYSERR_NOERROR)
        r = mmsys::midiInClose(FHandle);
    if (r == mmsys::MMSYSERR_NOERROR)
        FHandle = nullptr;
    return r;
}

void InputRecorder::Proc(mmsys::HMIDIIN h, mmsys::UINT msg, mmsys::DWORD_PTR instance, mmsys::DWORD_PTR p1,
                         mmsys::DWORD_PTR)
{
    auto* self = reinterpret_cast<InputRecorder*>(instance);
    std::unique_lock lock(self->FMutex);
    if (msg == mmsys::MIM_DATA) {
        // The message comes packed with the status in the lowest byte: 90 3C 64 is 0x643C90.
        self->FShorts.push_back(static_cast<mmsys::DWORD>(p1));
    } else if (msg == mmsys::MIM_LONGDATA || msg == mmsys::MIM_LONGERROR) {
        auto* hdr = reinterpret_cast<mmsys::MIDIHDR*>(p1);
        // A buffer handed back empty, as a reset can do, is not recorded and does not count for
        // WaitBuffers.
        if (hdr->dwBytesRecorded > 0) {
            const auto* b = reinterpret_cast<const uint8_t*>(hdr->lpData);
            self->FBuffers.push_back({msg, std::vector<uint8_t>(b, b + hdr->dwBytesRecorded)});
            // Counts buffers whose last byte is F7, not F7 bytes: a SysEx of 70000 bytes fills 35
            // buffers and adds 1.
            if (msg == mmsys::MIM_LONGDATA && b[hdr->dwBytesRecorded - 1] == 0xF7)
                ++self->FEnded;
        }
        if (!self->FClosing) {
            // The bytes are copied by now, so the service may fill the buffer anew. The mutex is
            // released for the call because it is not recursive: a callback made from inside it
            // would block.
            lock.unlock();
            mmsys::midiInAddBuffer(h, hdr, sizeof *hdr);
            lock.lock();
        }
    }
    self->FCond.notify_all();
}

template <typename Pred>
bool InputRecorder::Wait(std::chrono::milliseconds timeout, Pred pred)
{
    std::unique_lock lock(FMutex);
    // `pred` runs with FMutex held, so it reads the fields directly; calling Shorts() or Buffers()
    // in it would lock twice.
    return FCond.wait_for(lock, timeout, pred);
}

bool InputRecorder::WaitShorts(size_t count, std::chrono::milliseconds timeout)
{
    // Counts are totals since the recorder was made, so a later wait must add what had already
    // arrived.
    return Wait(timeout, [&] { return FShorts.size() >= count; });
}

bool InputRecorder::WaitMessages(size_t count, std::chrono::milliseconds timeout)
{
    return Wait(timeout, [&] { return FEnded >= count; });
}

bool InputRecorder::WaitBuffers(size_t count, std::chrono::milliseconds timeout)
{
    return Wait(timeout, [&] { return FBuffers.size() >= count; });
}

std::vector<mmsys::DWORD> InputRecorder::Shorts() const
{
    std::lock_guard lock(FMutex);
    return FShorts;
}

std::vector<InputRecorder::Buffer> InputRecorder::Buffers() const
{
    std::lock_guard lock(FMutex);
    return FBuffers;
}

std::vector<std::vector<uint8_t>> InputRecorder::Messages() const
{
    std::lock_guard lock(FMutex);
    // The last entry is the message being built, and it carries over from buffer to buffer: F0 01,
    // then 02 F7 F0 03, gives F0 01 02 F7 and F0 03. Broken buffers are skipped without a cut, so
    // the bytes before and after one run together.
    std::vector<std::vector<uint8_t>> out(1);
    for (const auto& b : FBuffers) {
        if (b.message != mmsys::MIM_LONGDATA)
            continue;
        for (const uint8_t x : b.bytes) {
            out.back().push_back(x);
            if (x == 0xF7)
                out.emplace_back();
        }
    }
    // Each F7 opens a new entry, so one is left over empty when the bytes end in F7 or there are
    // none. An unfinished message stays as the last entry.
    if (out.back().empty())
        out.pop_back();
    return out;
}

}  // namespace patchloft::test

#include "AlsaFixtures.h"

#include <poll.h>
#include <sys/eventfd.h>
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

// ---- RawMidiReader ----------------------------------------------------------------

RawMidiReader::RawMidiReader(const std::string& virmidiPortName)
{
    const std::string name = RawHwNameOf(virmidiPortName);
    if (snd_rawmidi_open(&FIn, nullptr, name.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
        throw std::runtime_error("cannot open " + name);
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    if (snd_rawmidi_params_current(FIn, params) < 0 ||
        snd_rawmidi_params_set_read_mode(FIn, params, SND_RAWMIDI_READ_TSTAMP) < 0 ||
        snd_rawmidi_params_set_clock_type(FIn, params, SND_RAWMIDI_CLOCK_MONOTONIC) < 0 ||
        snd_rawmidi_params(FIn, params) < 0) {
        snd_rawmidi_close(FIn);
        throw std::runtime_error("no time-stamped reading of " + name);
    }
    timespec ts{};
    uint8_t first[64];
    const ssize_t got = snd_rawmidi_tread(FIn, &ts, first, sizeof first);  // triggers the device
    (void)got;
    FWake = eventfd(0, EFD_CLOEXEC);
    if (FWake < 0) {
        snd_rawmidi_close(FIn);
        throw std::runtime_error("no wake-up descriptor for the reader of " + name);
    }
    FThread = std::thread([this] { Run(); });
}

RawMidiReader::~RawMidiReader()
{
    const uint64_t one = 1;
    if (write(FWake, &one, sizeof one) < 0)
        std::perror("RawMidiReader wake-up");
    FThread.join();
    close(FWake);
    snd_rawmidi_close(FIn);
}

void RawMidiReader::Run()
{
    const int n = snd_rawmidi_poll_descriptors_count(FIn);
    std::vector<pollfd> fds(static_cast<size_t>(std::max(n, 0)) + 1);
    snd_rawmidi_poll_descriptors(FIn, fds.data(), static_cast<unsigned>(std::max(n, 0)));
    fds.back() = {FWake, POLLIN, 0};
    uint8_t buf[4096];
    for (;;) {
        for (auto& f : fds)
            f.revents = 0;
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds.back().revents != 0)
            return;
        for (;;) {
            timespec ts{};
            const ssize_t got = snd_rawmidi_tread(FIn, &ts, buf, sizeof buf);
            if (got <= 0)
                break;
            const Clock::time_point at{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
            std::lock_guard lock(FMutex);
            FBytes.insert(FBytes.end(), buf, buf + got);
            FChunks.push_back({at, FBytes.size()});
            FCond.notify_all();
        }
    }
}

bool RawMidiReader::WaitFor(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FCond.wait_for(lock, timeout, [&] { return FBytes.size() >= count; });
}

std::vector<uint8_t> RawMidiReader::Bytes() const
{
    std::lock_guard lock(FMutex);
    return FBytes;
}

std::vector<RawMidiReader::Chunk> RawMidiReader::Chunks() const
{
    std::lock_guard lock(FMutex);
    return FChunks;
}

void RawMidiReader::Clear()
{
    std::lock_guard lock(FMutex);
    FBytes.clear();
    FChunks.clear();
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
    if (FSeq != nullptr)
        snd_seq_close(FSeq);
    FSeq = nullptr;
}

int PeerClient::Output(snd_seq_event_t& ev)
{
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(FPort));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    const int r = snd_seq_event_output_direct(FSeq, &ev);  // the bytes sent, or an error
    return r < 0 ? r : 0;
}

int PeerClient::SendSysEx(const std::vector<uint8_t>& bytes, size_t chunk)
{
    for (size_t done = 0; done < bytes.size();) {
        const size_t n = std::min(chunk, bytes.size() - done);
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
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
        self->FShorts.push_back(static_cast<mmsys::DWORD>(p1));
    } else if (msg == mmsys::MIM_LONGDATA || msg == mmsys::MIM_LONGERROR) {
        auto* hdr = reinterpret_cast<mmsys::MIDIHDR*>(p1);
        if (hdr->dwBytesRecorded > 0) {
            const auto* b = reinterpret_cast<const uint8_t*>(hdr->lpData);
            self->FBuffers.push_back({msg, std::vector<uint8_t>(b, b + hdr->dwBytesRecorded)});
            if (msg == mmsys::MIM_LONGDATA && b[hdr->dwBytesRecorded - 1] == 0xF7)
                ++self->FEnded;
        }
        if (!self->FClosing) {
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
    return FCond.wait_for(lock, timeout, pred);
}

bool InputRecorder::WaitShorts(size_t count, std::chrono::milliseconds timeout)
{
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
    if (out.back().empty())
        out.pop_back();
    return out;
}

}  // namespace patchloft::test

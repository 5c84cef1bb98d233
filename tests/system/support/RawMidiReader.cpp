/*
 * Collects MIDI bytes from an ALSA raw device into a growing buffer with arrival times, for a test
 * to wait on and inspect. Start sets up time-stamped reading, does one read on the constructing
 * thread, then hands the device to a thread running Run. Run sleeps in poll on the device and on
 * an eventfd, and ReadAvailable drains the device, stores under FMutex and wakes the waiters. The
 * destructor writes to the eventfd, joins the thread and only then closes the descriptors.
 */
#include "RawMidiReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace patchloft::test {

namespace {
snd_rawmidi_t* OpenInput(const std::string& hwName)
{
    snd_rawmidi_t* in = nullptr;
    if (snd_rawmidi_open(&in, nullptr, hwName.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
        throw std::runtime_error("cannot open " + hwName);
    return in;
}
}  // namespace

RawMidiReader::RawMidiReader(const std::string& hwName, OnRead onRead)
    : RawMidiReader(OpenInput(hwName), hwName, std::move(onRead))
{
}

RawMidiReader::RawMidiReader(snd_rawmidi_t* input, const std::string& hwName, OnRead onRead)
    : FIn(input), FOnRead(std::move(onRead))
{
    // A constructor that throws gets no destructor call, so the wake descriptor and the device are
    // released here. FWake is still -1 if the failure came before eventfd.
    try {
        Start(hwName);
    } catch (...) {
        if (FWake >= 0)
            close(FWake);
        snd_rawmidi_close(FIn);
        throw;
    }
}

void RawMidiReader::Start(const std::string& hwName)
{
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    if (snd_rawmidi_params_current(FIn, params) < 0 ||
        snd_rawmidi_params_set_read_mode(FIn, params, SND_RAWMIDI_READ_TSTAMP) < 0 ||
        snd_rawmidi_params_set_clock_type(FIn, params, SND_RAWMIDI_CLOCK_MONOTONIC) < 0 ||
        snd_rawmidi_params(FIn, params) < 0)
        throw std::runtime_error("no time-stamped reading of " + hwName);
    FWake = eventfd(0, EFD_CLOEXEC);
    if (FWake < 0)
        throw std::runtime_error("no wake-up descriptor for the reader of " + hwName);
    // Some devices (VirMIDI) only pass data on once they have been read: a first read here, before
    // the caller sends anything. What it finds is kept.
    ReadAvailable();
    // Started last: the read above is over, so two threads never read the device at once, and no
    // later step can throw with the thread running.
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

void RawMidiReader::SetGone()
{
    {
        std::lock_guard lock(FMutex);
        FGone = true;
    }
    FCond.notify_all();
}

bool RawMidiReader::ReadAvailable()
{
    uint8_t buf[4096];
    for (;;) {
        timespec ts{};
        const ssize_t got = snd_rawmidi_tread(FIn, &ts, buf, sizeof buf);
        if (got == -EAGAIN || got == 0)
            return true;
        if (got < 0) {
            // The device went: nothing more comes, and poll would report it at once again.
            SetGone();
            return false;
        }
        // Comparable with Clock only because Start chose the monotonic clock: 12 s and 500000000
        // ns become 12.5 s on it.
        const Clock::time_point at{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
        {
            std::lock_guard lock(FMutex);
            FBytes.insert(FBytes.end(), buf, buf + got);
            // The end is cumulative: pieces of 3 and 5 bytes get ends 3 and 8, so the second
            // covers FBytes[3] to FBytes[7]. Clear empties both vectors together to keep this
            // true.
            FChunks.push_back({at, FBytes.size()});
        }
        FCond.notify_all();
        // Called with FMutex released, so the callback may use Bytes or WaitFor without locking
        // the mutex twice.
        if (FOnRead)
            FOnRead(buf, static_cast<size_t>(got));
    }
}

void RawMidiReader::Run()
{
    if (Gone())
        return;
    const int n = std::max(snd_rawmidi_poll_descriptors_count(FIn), 0);
    // One slot more than the device needs; the last is for FWake.
    std::vector<pollfd> fds(static_cast<size_t>(n) + 1);
    snd_rawmidi_poll_descriptors(FIn, fds.data(), static_cast<unsigned>(n));
    fds.back() = {FWake, POLLIN, 0};
    for (;;) {
        for (auto& f : fds)
            f.revents = 0;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("RawMidiReader poll");
            SetGone();
            return;
        }
        // The wake-up is checked first, so destruction does not wait for another read. Any other
        // event, errors included, leads to a read, whose failure sets FGone.
        if (fds.back().revents != 0 || !ReadAvailable())
            return;
    }
}

bool RawMidiReader::WaitFor(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    FCond.wait_for(lock, timeout, [&] { return FBytes.size() >= count || FGone; });
    // Tests the count again, not FGone: a device that went after delivering enough still gives
    // true.
    return FBytes.size() >= count;
}

bool RawMidiReader::WaitGone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FCond.wait_for(lock, timeout, [&] { return FGone; });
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

bool RawMidiReader::Gone() const
{
    std::lock_guard lock(FMutex);
    return FGone;
}

void RawMidiReader::Clear()
{
    std::lock_guard lock(FMutex);
    FBytes.clear();
    FChunks.clear();
}

}  // namespace patchloft::test

#include "DeviceEnd.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace patchloft::test {

DeviceEnd::DeviceEnd(const std::string& hwName, std::vector<bcsim::SimulatedController*> units)
    : FAnswers(!units.empty()), FSim(std::move(units))
{
    if (snd_rawmidi_open(&FIn, &FOut, hwName.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
        throw std::runtime_error("cannot open the device's end " + hwName);
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    if (snd_rawmidi_params_current(FIn, params) < 0 ||
        snd_rawmidi_params_set_read_mode(FIn, params, SND_RAWMIDI_READ_TSTAMP) < 0 ||
        snd_rawmidi_params_set_clock_type(FIn, params, SND_RAWMIDI_CLOCK_MONOTONIC) < 0 ||
        snd_rawmidi_params(FIn, params) < 0 || (FWake = eventfd(0, EFD_CLOEXEC)) < 0) {
        snd_rawmidi_close(FIn);
        snd_rawmidi_close(FOut);
        throw std::runtime_error("no time-stamped reading of " + hwName);
    }
    if (FAnswers)
        FSim.Start([this](const bcsim::Bytes& message) { Write(message); });
    FThread = std::thread([this] { Run(); });
}

DeviceEnd::~DeviceEnd()
{
    FSim.Stop();
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(FWake, &one, sizeof one);
    FThread.join();
    close(FWake);
    snd_rawmidi_close(FIn);
    snd_rawmidi_close(FOut);
}

bool DeviceEnd::Write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds timeout)
{
    std::lock_guard lock(FWriteMutex);
    const auto until = Clock::now() + timeout;
    constexpr size_t kPiece = 256;
    size_t done = 0;
    while (done < bytes.size()) {
        // A piece goes once no more than kBurst bytes before it are still on their way.
        const size_t piece = std::min(kPiece, bytes.size() - done);
        std::this_thread::sleep_until(FFree - kTimePerByte * static_cast<long>(kBurst - piece));
        const ssize_t n = snd_rawmidi_write(FOut, bytes.data() + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
            FFree = std::max(FFree, Clock::now()) + kTimePerByte * n;
            continue;
        }
        if (n != -EAGAIN || Clock::now() > until)
            return false;
        std::vector<pollfd> fds(static_cast<size_t>(std::max(snd_rawmidi_poll_descriptors_count(FOut), 1)));
        snd_rawmidi_poll_descriptors(FOut, fds.data(), static_cast<unsigned>(fds.size()));
        poll(fds.data(), fds.size(), 50);
    }
    return true;
}

void DeviceEnd::Hand(const uint8_t* bytes, size_t count)
{
    // A read may end inside a message or hold the end of one and the start of the next: the
    // simulator takes pieces that each end at an F7 or run on to the next read.
    size_t from = 0;
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0xF7) {
            FSim.Arrive(bytes + from, i + 1 - from);
            from = i + 1;
        }
    }
    if (from < count)
        FSim.Arrive(bytes + from, count - from);
}

void DeviceEnd::Run()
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
            if (got == -EAGAIN || got == 0)
                break;
            if (got < 0) {
                // The device went: nothing more comes, and poll would report it at once again.
                std::lock_guard lock(FMutex);
                FGone = true;
                FCond.notify_all();
                return;
            }
            const Clock::time_point at{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
            {
                std::lock_guard lock(FMutex);
                FBytes.insert(FBytes.end(), buf, buf + got);
                FChunks.push_back({at, FBytes.size()});
            }
            FCond.notify_all();
            if (FAnswers)
                Hand(buf, static_cast<size_t>(got));
        }
    }
}

bool DeviceEnd::WaitFor(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FCond.wait_for(lock, timeout, [&] { return FBytes.size() >= count; });
}

std::vector<uint8_t> DeviceEnd::Bytes() const
{
    std::lock_guard lock(FMutex);
    return FBytes;
}

std::vector<DeviceEnd::Chunk> DeviceEnd::Chunks() const
{
    std::lock_guard lock(FMutex);
    return FChunks;
}

bool DeviceEnd::Gone() const
{
    std::lock_guard lock(FMutex);
    return FGone;
}

}  // namespace patchloft::test

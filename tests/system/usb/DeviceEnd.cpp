#include "DeviceEnd.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <thread>

namespace patchloft::test {

DeviceEnd::DeviceEnd(const std::string& hwName, std::vector<bcsim::SimulatedController*> units)
    : FAnswers(!units.empty()), FSim(std::move(units))
{
    snd_rawmidi_t* in = nullptr;
    if (snd_rawmidi_open(&in, &FOut, hwName.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
        throw std::runtime_error("cannot open the device's end " + hwName);
    if (FAnswers)
        FSim.Start([this](const bcsim::Bytes& message) { Write(message); });
    try {
        FReader = std::make_unique<RawMidiReader>(in, hwName, [this](const uint8_t* bytes, size_t count) {
            if (FAnswers)
                Hand(bytes, count);
        });
    } catch (...) {
        FSim.Stop();
        snd_rawmidi_close(FOut);
        throw;
    }
}

DeviceEnd::~DeviceEnd()
{
    FSim.Stop();
    FReader.reset();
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

}  // namespace patchloft::test

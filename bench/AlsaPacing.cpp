// Pacing of long messages over the real ALSA sequencer: sends 100 SysEx of 40 bytes and 10 of
// 3,000 bytes through the MIDI service to a VirMIDI port, each followed by 15 ms, and times
// the bytes where they come out, at the port's raw MIDI device (by the kernel's time stamps). Prints the total against the
// cable floor (320 us per byte plus 15 ms per message), the smallest gap between message
// starts at the device against the floor of that gap, and how early any message was complete
// at the device against its cable time.
//
// Needs the sequencer and the virtual MIDI drivers: run it inside the test kernel, e.g.
//   scripts/kernel/run.sh --kernel-dir build/kernel -- build/bench/alsa_pacing_bench
// (the build target alsa_pacing_in_kernel does that). Elsewhere it says why and exits 77.
#include "AlsaFixtures.h"  // RawMidiReader
#include "Backend.h"
#include "CablePacer.h"
#include "MmSystem.h"
#include "ServicePorts.h"
#include "TestSupport.h"
#include "backends/alsa/AlsaBackend.h"

#include <alsa/asoundlib.h>

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
const double kCableMicrosPerByte = Micros(mmsys::kCableTimePerByte).count();
constexpr auto kPause = std::chrono::milliseconds(15);
constexpr const char* kPort = "VirMIDI 0-0";

// The time the kernel took in the byte at `index`, from the reader's chunks.
Clock::time_point ArrivalOf(const std::vector<patchloft::test::RawMidiReader::Chunk>& chunks, size_t index)
{
    const auto it = std::upper_bound(chunks.begin(), chunks.end(), index,
                                     [](size_t i, const auto& chunk) { return i < chunk.end; });
    return it->time;
}

int Skip(const char* why)
{
    std::printf("alsa_pacing_bench: skipped: %s\n"
                "  It needs the ALSA sequencer and the virtual MIDI drivers; run it inside the test kernel:\n"
                "  scripts/kernel/run.sh --kernel-dir BUILD/kernel -- BUILD/bench/alsa_pacing_bench\n",
                why);
    return 77;
}

}  // namespace

int main()
{
    if (!patchloft::test::SequencerPresent())
        return Skip("no ALSA sequencer here (/dev/snd/seq)");
    auto backend = mmsys::CreateAlsaBackend();
    if (backend == nullptr)
        return Skip("the ALSA sequencer does not answer");
    mmsys::SetBackends({backend});

    const auto index = patchloft::test::OutputIndex(kPort);
    if (!index)
        return Skip("no port \"VirMIDI 0-0\" (the snd-virmidi module is not loaded)");
    // The raw device's own time stamps, so that the figures do not depend on how soon the
    // reader runs.
    std::unique_ptr<patchloft::test::RawMidiReader> reader;
    try {
        reader = std::make_unique<patchloft::test::RawMidiReader>(patchloft::test::RawHwNameOf(kPort));
    } catch (const std::runtime_error& e) {
        std::printf("alsa_pacing_bench: %s\n", e.what());
        return 1;
    }

    mmsys::HMIDIOUT out = nullptr;
    if (const mmsys::MMRESULT r = mmsys::midiOutOpen(&out, *index, 0, 0, mmsys::CALLBACK_NULL);
        r != mmsys::MMSYSERR_NOERROR) {
        std::printf("alsa_pacing_bench: cannot open %s: %s\n", kPort, support::TextOf(r).c_str());
        return 1;
    }

    std::vector<size_t> sizes(100, 40);
    sizes.insert(sizes.end(), 10, 3000);
    size_t totalBytes = 0;
    for (const size_t s : sizes)
        totalBytes += s;

    struct Sent {
        Clock::time_point begin;     // midiOutLongMsg called
        Clock::time_point returned;  // midiOutLongMsg returned
        Clock::time_point slept;     // the pause after it over
        size_t size;
    };
    std::vector<Sent> sent;
    std::vector<uint8_t> message;
    const auto start = Clock::now();
    for (size_t m = 0; m < sizes.size(); ++m) {
        message.assign(sizes[m], static_cast<uint8_t>(m & 0x7F));
        message.front() = 0xF0;
        message.back() = 0xF7;
        mmsys::MIDIHDR h{};
        h.lpData = reinterpret_cast<char*>(message.data());
        h.dwBufferLength = static_cast<mmsys::DWORD>(message.size());
        sent.push_back({Clock::now(), {}, {}, sizes[m]});
        mmsys::MMRESULT r = mmsys::midiOutPrepareHeader(out, &h, sizeof h);
        if (r == mmsys::MMSYSERR_NOERROR)
            r = mmsys::midiOutLongMsg(out, &h, sizeof h);
        sent.back().returned = Clock::now();
        if (r == mmsys::MMSYSERR_NOERROR)
            r = mmsys::midiOutUnprepareHeader(out, &h, sizeof h);
        if (r != mmsys::MMSYSERR_NOERROR) {
            std::printf("alsa_pacing_bench: sending message %zu failed: %s\n", m + 1, support::TextOf(r).c_str());
            return 1;
        }
        std::this_thread::sleep_for(kPause);
        sent.back().slept = Clock::now();
    }
    const auto end = Clock::now();
    reader->WaitFor(totalBytes, std::chrono::seconds(5));
    if (const mmsys::MMRESULT r = mmsys::midiOutClose(out); r != mmsys::MMSYSERR_NOERROR) {
        std::printf("alsa_pacing_bench: closing %s failed: %s\n", kPort, support::TextOf(r).c_str());
        return 1;
    }
    const auto bytes = reader->Bytes();
    const auto chunks = reader->Chunks();

    double floorMicros = 0;
    for (const size_t s : sizes)
        floorMicros += static_cast<double>(s) * kCableMicrosPerByte + Micros(kPause).count();
    const double totalMicros = Micros(end - start).count();

    utsname un{};
    uname(&un);
    std::printf("ALSA pacing over the real sequencer (kernel %s): %s -> %s\n", un.release, kPort,
                patchloft::test::RawHwNameOf(kPort).c_str());
    std::printf("messages: 100 x 40 bytes + 10 x 3000 bytes, 15 ms after each; %zu bytes\n", totalBytes);
    std::printf("total:    %.3f s against the cable floor %.3f s: ratio %.4f (target at most 1.02, never below 1.00)\n",
                totalMicros / 1e6, floorMicros / 1e6, totalMicros / floorMicros);
    // Where the time beyond the floor went: in the sends (beyond their cable time) or in the
    // pauses (beyond 15 ms, the sleep's own overshoot).
    for (const size_t size : {size_t{40}, size_t{3000}}) {
        double sendOver = 0, pauseOver = 0;
        int n = 0;
        for (const auto& x : sent) {
            if (x.size != size)
                continue;
            sendOver += Micros(x.returned - x.begin).count() - static_cast<double>(size) * kCableMicrosPerByte;
            pauseOver += Micros(x.slept - x.returned).count() - Micros(kPause).count();
            ++n;
        }
        std::printf("          %4zu-byte messages: each send %.3f ms and each pause %.3f ms beyond its floor, on average\n",
                    size, sendOver / n / 1e3, pauseOver / n / 1e3);
    }
    if (bytes.size() != totalBytes) {
        std::printf("device:   %zu of %zu bytes arrived\n", bytes.size(), totalBytes);
        return 1;
    }

    // Where each message begins and ends at the device; the bytes must be what was sent.
    std::vector<Clock::time_point> starts, ends;
    size_t at = 0;
    for (size_t m = 0; m < sizes.size(); ++m) {
        for (size_t i = 0; i < sizes[m]; ++i, ++at) {
            const uint8_t want = i == 0 ? 0xF0 : i + 1 == sizes[m] ? 0xF7 : static_cast<uint8_t>(m & 0x7F);
            if (bytes[at] != want) {
                std::printf("device:   byte %zu of message %zu is %02X, not %02X\n", i, m + 1, bytes[at], want);
                return 1;
            }
        }
        starts.push_back(ArrivalOf(chunks, at - sizes[m]));
        ends.push_back(ArrivalOf(chunks, at - 1));
    }
    double smallestRatio = 1e9, smallestGap = 0, smallestGapFloor = 0;
    for (size_t m = 1; m < sizes.size(); ++m) {
        const double gap = Micros(starts[m] - starts[m - 1]).count();
        const double gapFloor = static_cast<double>(sizes[m - 1]) * kCableMicrosPerByte + Micros(kPause).count();
        if (gap / gapFloor < smallestRatio) {
            smallestRatio = gap / gapFloor;
            smallestGap = gap;
            smallestGapFloor = gapFloor;
        }
    }
    double earliest = 1e9;
    for (size_t m = 0; m < sizes.size(); ++m)
        earliest = std::min(earliest, Micros(ends[m] - sent[m].begin).count() /
                                          (static_cast<double>(sent[m].size) * kCableMicrosPerByte));
    std::printf("device:   every byte arrived, in order\n");
    std::printf("gaps:     smallest gap between message starts %.3f ms against its floor %.3f ms: ratio %.4f "
                "(never below 1.00)\n",
                smallestGap / 1e3, smallestGapFloor / 1e3, smallestRatio);
    std::printf("cable:    earliest a message was complete at the device, against its cable time: ratio %.4f "
                "(never below 1.00)\n",
                earliest);
    return 0;
}

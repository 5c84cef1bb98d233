// Pacing and latency of the JACK backend over a real JACK server of its own: jackd (dummy
// driver, 48 kHz, 256 frames a period), or a headless PipeWire when run with PipeWire's libjack
// (`pw-jack jack_pacing` for its default quantum, `pw-jack -p 256 jack_pacing`). Prints:
//   - 100 SysEx of 40 bytes and 10 of 3,000 bytes, each followed by 15 ms: the measured total
//     against the cable floor (n x 320 us per message plus 15 ms after each) as a ratio, and the
//     receiver's smallest gap between message starts minus the floor of that gap (the previous
//     message's cable time plus 15 ms), which is never negative, in each of ROUNDS rounds;
//   - one SysEx longer than a JACK event takes (sent in pieces): its span at the receiver
//     against the cable time of the bytes before its last piece;
//   - output latency of short messages (the call to the receiver's event time, JACK clock);
//   - input latency of short messages (a JACK sender's queueing to our callback).
//
//   jack_pacing [LONG_BYTES [ROUNDS]]     (default 33000 and 1; LONG_BYTES 0 leaves the long message out)
#include "BenchServer.h"
#include "Backend.h"
#include "JackBackend.h"
#include "JackFixtures.h"
#include "MmSystem.h"
#include "ServicePorts.h"
#include "TestSupport.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace patchloft::test;
constexpr double kCableUsPerByte = 320.0;
constexpr double kPauseUs = 15000.0;

void PrintSpread(const char* what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    if (us.empty())
        return;
    std::printf("%-34s min %7.0f us   median %7.0f us   max %7.0f us   (%zu messages)\n", what, us.front(),
                us[us.size() / 2], us.back(), us.size());
}

// The input side's callback: the time each short message arrived.
struct InputTimes {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
};

void InputProc(mmsys::HMIDIIN, mmsys::UINT msg, mmsys::DWORD_PTR instance, mmsys::DWORD_PTR, mmsys::DWORD_PTR)
{
    if (msg != mmsys::MIM_DATA)
        return;
    auto* t = reinterpret_cast<InputTimes*>(instance);
    std::lock_guard lock(t->mutex);
    t->at.push_back(Clock::now());
}

// The period the server runs at, as a client of its sees it.
jack_nframes_t PeriodFrames()
{
    jack_status_t status{};
    jack_client_t* c = jack_client_open(UniqueClientName("bench-period").c_str(), JackNoStartServer, &status);
    if (c == nullptr)
        return 0;
    const jack_nframes_t frames = jack_get_buffer_size(c);
    jack_client_close(c);
    return frames;
}

bool Fail(const char* what, mmsys::MMRESULT r)
{
    std::printf("%s failed: %s\n", what, support::TextOf(r).c_str());
    return false;
}

bool Pacing(mmsys::HMIDIOUT h, JackTestReceiver& rx)
{
    std::vector<size_t> sizes(100, 40);
    sizes.insert(sizes.end(), 10, 3000);
    double floorUs = 0;
    for (const size_t n : sizes)
        floorUs += static_cast<double>(n) * kCableUsPerByte + kPauseUs;

    rx.Clear();
    const auto begin = Clock::now();
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto m = support::SysEx(sizes[i], static_cast<uint8_t>(i));
        if (const mmsys::MMRESULT r = SendLong(h, m))
            return Fail("midiOutLongMsg", r);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(kPauseUs)));
    }
    const double totalUs = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    if (!rx.WaitFor(sizes.size(), std::chrono::seconds(10))) {
        std::printf("the receiver got %zu of %zu messages\n", rx.Messages().size(), sizes.size());
        return false;
    }
    const auto got = rx.Messages();
    // The gap whose margin over its floor is the smallest (a negative margin breaks the floor).
    double worst = 1e18;
    size_t worstAt = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        const double gap = static_cast<double>(got[i].startUs - got[i - 1].startUs);
        const double gapFloor = static_cast<double>(sizes[i - 1]) * kCableUsPerByte + kPauseUs;
        if (gap - gapFloor < worst) {
            worst = gap - gapFloor;
            worstAt = i;
        }
    }
    const double gapFloor = static_cast<double>(sizes[worstAt - 1]) * kCableUsPerByte + kPauseUs;
    std::printf("pacing: 100 x 40 bytes + 10 x 3000 bytes, 15 ms after each\n");
    std::printf("  total     %10.1f ms   cable floor %10.1f ms   ratio %.4f   (target <= 1.02, never < 1.00)\n",
                totalUs / 1000, floorUs / 1000, totalUs / floorUs);
    std::printf("  smallest gap between message starts at the receiver minus its floor: %+.0f us"
                " (message %zu: %.3f ms against %.3f ms; never negative)\n",
                worst, worstAt, (worst + gapFloor) / 1000, gapFloor / 1000);
    std::printf("  messages whole and in order: %s, lost by the receiver: %zu\n",
                [&] {
                    for (size_t i = 0; i < got.size(); ++i)
                        if (got[i].bytes != support::SysEx(sizes[i], static_cast<uint8_t>(i)))
                            return "no";
                    return "yes";
                }(),
                rx.Lost());
    return true;
}

bool LongMessage(mmsys::HMIDIOUT h, JackTestReceiver& rx, size_t n)
{
    rx.Clear();
    auto m = support::SysEx(n, 7);
    const auto begin = Clock::now();
    if (const mmsys::MMRESULT r = SendLong(h, m))
        return Fail("midiOutLongMsg", r);
    const double tookUs = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    if (!rx.WaitFor(1, std::chrono::seconds(10)))
        return false;
    const auto msg = rx.Messages()[0];
    const auto events = rx.Events();
    const size_t last = events.back().bytes.size();
    const double spanFloor = static_cast<double>(n - last) * kCableUsPerByte;
    std::printf("long SysEx of %zu bytes: %zu pieces, whole: %s\n", n, msg.pieces, msg.bytes == support::SysEx(n, 7) ? "yes" : "no");
    std::printf("  midiOutLongMsg took %.1f ms against the cable's %.1f ms (ratio %.4f)\n", tookUs / 1000,
                static_cast<double>(n) * kCableUsPerByte / 1000, tookUs / (static_cast<double>(n) * kCableUsPerByte));
    if (msg.pieces > 1)
        std::printf("  first to last piece at the receiver %.1f ms against %.1f ms for the bytes before the last"
                    " (ratio %.4f)\n",
                    static_cast<double>(msg.endUs - msg.startUs) / 1000, spanFloor / 1000,
                    static_cast<double>(msg.endUs - msg.startUs) / spanFloor);
    return true;
}

bool OutputLatency(mmsys::HMIDIOUT h, JackTestReceiver& rx)
{
    rx.Clear();
    std::vector<int64_t> sentAt;
    for (int i = 0; i < 200; ++i) {
        sentAt.push_back(static_cast<int64_t>(jack_get_time()));
        if (const mmsys::MMRESULT r = mmsys::midiOutShortMsg(h, 0x00403C90u | static_cast<mmsys::DWORD>(i % 128) << 8))
            return Fail("midiOutShortMsg", r);
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i * 397) % 4000));
    }
    if (!rx.WaitFor(sentAt.size(), std::chrono::seconds(5)))
        return false;
    const auto got = rx.Messages();
    std::vector<double> us;
    for (size_t i = 0; i < got.size(); ++i)
        us.push_back(static_cast<double>(got[i].startUs - sentAt[i]));
    PrintSpread("output latency (call to receiver):", us);
    return true;
}

bool InputLatency()
{
    JackTestSender tx(UniqueClientName("bench-tx"));
    const auto index = ListedInput(tx.PortName());
    if (!index)
        return false;
    InputTimes times;
    mmsys::HMIDIIN in = nullptr;
    if (const mmsys::MMRESULT r =
            mmsys::midiInOpen(&in, *index, reinterpret_cast<mmsys::DWORD_PTR>(&InputProc),
                              reinterpret_cast<mmsys::DWORD_PTR>(&times), mmsys::CALLBACK_FUNCTION))
        return Fail("midiInOpen", r);
    mmsys::midiInStart(in);
    std::vector<Clock::time_point> sentAt;
    for (int i = 0; i < 200; ++i) {
        sentAt.push_back(Clock::now());
        tx.Send({0x90, static_cast<uint8_t>(i % 128), 0x40});
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i * 397) % 4000));
    }
    tx.WaitSent(std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mmsys::midiInReset(in);
    mmsys::midiInClose(in);
    std::vector<double> us;
    {
        std::lock_guard lock(times.mutex);
        for (size_t i = 0; i < times.at.size() && i < sentAt.size(); ++i)
            us.push_back(std::chrono::duration<double, std::micro>(times.at[i] - sentAt[i]).count());
        if (times.at.size() != sentAt.size())
            std::printf("input: %zu of %zu messages arrived\n", times.at.size(), sentAt.size());
    }
    PrintSpread("input latency (sender to callback):", us);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t longBytes = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 33000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    JackServer server;
    if (const auto failed = bench::StartBenchServer(server))
        return *failed;
    auto backend = mmsys::CreateJackBackend();
    if (!backend) {
        std::printf("the JACK backend did not find the server\n");
        return 1;
    }
    mmsys::SetBackends({backend});
    std::printf("%s; a client sees %u frames a period (%.2f ms)\n", server.Describe().c_str(),
                static_cast<unsigned>(PeriodFrames()), PeriodFrames() / 48.0);

    bool ok = true;
    {
        JackTestReceiver rx(UniqueClientName("bench-rx"));
        const auto index = ListedOutput(rx.PortName());
        mmsys::HMIDIOUT h = nullptr;
        if (!index || mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL) != mmsys::MMSYSERR_NOERROR) {
            std::printf("cannot open %s\n", rx.PortName().c_str());
            return 1;
        }
        for (int round = 0; round < rounds; ++round)
            ok = Pacing(h, rx) && ok;
        if (longBytes > 0)
            ok = LongMessage(h, rx, longBytes) && ok;
        ok = OutputLatency(h, rx) && ok;
        mmsys::midiOutClose(h);
    }
    ok = InputLatency() && ok;
    mmsys::SetBackends({});
    backend.reset();
    return ok ? 0 : 1;
}

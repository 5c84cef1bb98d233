// patchloft-cli send --pause 50 --rate 1000 over a real JACK server of the bench's own (jackd,
// 48 kHz, 256 frames; a headless PipeWire when run under `pw-jack`), to a receiving client of
// its own: one file of 40 messages (30 of 40 bytes, 10 of 300) against the same messages in two
// files. At the receiver, for each send:
//   - the total from the first byte of the first message to the last byte of the last, over its
//     floor (each byte 1 ms after the one before; 50 ms after each message but the last);
//   - the smallest gap between two message starts minus its floor (the message before's bytes
//     at 1,000 a second plus 50 ms), which is never negative; the same for the gap between the
//     two files;
//   - the smallest gap between two bytes of a message minus 1 ms (each byte is its own event);
//   - the run of the program, start to exit.
//
//   send_pacing [ROUNDS]     (default 1)
#include "BenchServer.h"
#include "CliProcess.h"
#include "JackFixtures.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace patchloft::test;
using Bytes = std::vector<uint8_t>;
constexpr double kByteUs = 1000.0;    // --rate 1000
constexpr double kPauseUs = 50000.0;  // --pause 50

struct Figures {
    double totalUs = 0;
    double floorUs = 0;
    double gapMarginUs = 1e18;      // smallest start-to-start gap minus its floor
    double betweenFilesUs = -1e18;  // that of the gap between the two files (two files only)
    double byteMarginUs = 1e18;     // smallest byte-to-byte gap within a message minus 1 ms
    double runMs = 0;
    bool whole = true;
};

bool Measure(const std::vector<Bytes>& messages, const std::vector<std::string>& files, JackTestReceiver& rx,
             size_t firstOfSecond, Figures& f)
{
    rx.Clear();
    std::vector<std::string> args = {"send", "--port", rx.PortName(), "--pause", "50", "--rate", "1000"};
    args.insert(args.end(), files.begin(), files.end());
    const auto begin = std::chrono::steady_clock::now();
    const CliResult run = RunCli(args, {}, std::chrono::seconds(120));
    f.runMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (run.code != 0) {
        std::printf("patchloft-cli send failed (%d): %s", run.code, run.err.c_str());
        return false;
    }
    if (!rx.WaitFor(messages.size(), std::chrono::seconds(10))) {
        std::printf("the receiver got %zu of %zu messages\n", rx.Messages().size(), messages.size());
        return false;
    }
    const auto got = rx.Messages();
    f.whole = BytesOf(got) == messages && rx.Lost() == 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        const double bytes = static_cast<double>(messages[i].size());
        f.floorUs += i + 1 < messages.size() ? bytes * kByteUs + kPauseUs : (bytes - 1) * kByteUs;
        if (i == 0)
            continue;
        const double gap = static_cast<double>(got[i].startUs - got[i - 1].startUs);
        const double margin = gap - (static_cast<double>(messages[i - 1].size()) * kByteUs + kPauseUs);
        f.gapMarginUs = std::min(f.gapMarginUs, margin);
        if (i == firstOfSecond)
            f.betweenFilesUs = margin;
    }
    f.totalUs = static_cast<double>(got.back().endUs - got.front().startUs);
    // The bytes within each message: consecutive events of one message.
    const auto events = rx.Events();
    size_t at = 0;
    for (const auto& message : got) {
        for (size_t k = 1; k < message.pieces && at + k < events.size(); ++k)
            f.byteMarginUs =
                std::min(f.byteMarginUs, static_cast<double>(events[at + k].timeUs - events[at + k - 1].timeUs) - kByteUs);
        at += message.pieces;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    JackServer server;
    if (const auto failed = bench::StartBenchServer(server))
        return *failed;
    std::printf("%s\n", server.Describe().c_str());
    JackTestReceiver rx(UniqueClientName("pacing"));

    std::vector<Bytes> messages;
    for (size_t i = 0; i < 40; ++i)
        messages.push_back(support::SysEx(i % 4 == 3 ? 300 : 40, static_cast<uint8_t>(i)));
    const size_t half = messages.size() / 2;
    Bytes all, first, second;
    for (size_t i = 0; i < messages.size(); ++i) {
        all.insert(all.end(), messages[i].begin(), messages[i].end());
        Bytes& part = i < half ? first : second;
        part.insert(part.end(), messages[i].begin(), messages[i].end());
    }
    support::TempDir dir{"send-pacing"};
    const std::vector<std::string> one = {dir.Write("all.syx", all)};
    const std::vector<std::string> two = {dir.Write("first.syx", first), dir.Write("second.syx", second)};

    std::printf("patchloft-cli send --pause 50 --rate 1000: 40 messages (30 x 40 B, 10 x 300 B), %d round(s)\n",
                rounds);
    std::printf("%-7s %6s %10s %10s %7s %14s %16s %14s %9s %6s\n", "files", "round", "total ms", "floor ms", "ratio",
                "gap-floor us", "between files us", "byte gap-1ms us", "run ms", "whole");
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        for (const auto* files : {&one, &two}) {
            Figures f;
            if (!Measure(messages, *files, rx, files->size() > 1 ? half : 0, f)) {
                ok = false;
                continue;
            }
            char between[32] = "-";
            if (files->size() > 1)
                std::snprintf(between, sizeof between, "%+.0f", f.betweenFilesUs);
            std::printf("%-7zu %6d %10.1f %10.1f %7.4f %+14.0f %16s %+14.0f %9.0f %6s\n", files->size(), r + 1,
                        f.totalUs / 1000, f.floorUs / 1000, f.totalUs / f.floorUs, f.gapMarginUs, between,
                        f.byteMarginUs, f.runMs, f.whole ? "yes" : "no");
            ok = ok && f.whole;
        }
    }
    std::printf("target: ratio close to 1.00 and never below; gap minus floor never negative\n");
    return ok ? 0 : 1;
}

// The road of one send through the loader to the in-process backend: how long sending a file
// takes against its floor (15 ms after each message plus 320 us per byte at the cable rate),
// and where the rest goes. Prints its figures; run it on a quiet machine. Exits 1 when a send
// did not hand every message of its file to the backend.
//
//   send_road [ROUNDS]
#include "Backend.h"
#include "CablePacer.h"
#include "Cli.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "PortLists.h"
#include "TestSupport.h"
#include "backends/virtual/VirtualBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Shape {
    const char* name;
    int messages;
    int size;  // bytes per message, F0 and F7 included
};

Bytes MakeFile(const Shape& shape)
{
    Bytes bytes;
    for (int m = 0; m < shape.messages; ++m) {
        bytes.push_back(0xF0);
        for (int i = 0; i < shape.size - 2; ++i)
            bytes.push_back(static_cast<uint8_t>((m + i) & 0x7F));
        bytes.push_back(0xF7);
    }
    return bytes;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The pause after each message and one byte's time on the cable, in ms.
const double kPauseMs = Ms(loader::kMessagePause);
const double kByteMs = Ms(mmsys::kCableTimePerByte);

struct Figures {
    double total = 0;    // ms, the whole send
    double floor = 0;    // ms, pauses plus cable time
    double stepOver = 0;  // ms per message: its step (start to the next start) beyond 15 ms + its cable time
    double stepOverMax = 0;
};

// Set when a send did not hand every message of its file to the backend: its figures mean nothing.
bool gFailed = false;

// One send through `run`, measured on the backend's records of when each message came in.
template <typename Run>
Figures Measure(mmsys::VirtualBackend& backend, const Shape& shape, Run run)
{
    backend.ClearCalls();
    const auto start = Clock::now();
    run();
    const auto end = Clock::now();
    Figures f;
    f.total = Ms(end - start);
    f.floor = shape.messages * kPauseMs + static_cast<double>(shape.messages) * shape.size * kByteMs;
    const auto calls = backend.Calls("long");
    if (calls.size() != static_cast<size_t>(shape.messages)) {
        std::fprintf(stderr, "send_road: %s: %zu of %d messages sent\n", shape.name, calls.size(), shape.messages);
        gFailed = true;
    }
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto next = i + 1 < calls.size() ? calls[i + 1].begin : end;
        const double over = Ms(next - calls[i].begin) - kPauseMs - static_cast<double>(calls[i].bytes.size()) * kByteMs;
        f.stepOver += over;
        f.stepOverMax = std::max(f.stepOverMax, over);
    }
    if (!calls.empty())
        f.stepOver /= static_cast<double>(calls.size());
    return f;
}

void Print(const char* road, const Shape& shape, const std::vector<Figures>& rounds)
{
    // The round with the median total stands for them all; the worst step is over all rounds.
    std::vector<Figures> sorted = rounds;
    std::sort(sorted.begin(), sorted.end(), [](const Figures& a, const Figures& b) { return a.total < b.total; });
    const Figures& median = sorted[sorted.size() / 2];
    double stepMax = 0;
    for (const auto& r : rounds)
        stepMax = std::max(stepMax, r.stepOverMax);
    std::printf("%-9s %-22s %9.1f %9.1f %8.2f %7.2f%% %9.3f %9.3f\n", road, shape.name, median.total, median.floor,
                median.total - median.floor, 100.0 * (median.total - median.floor) / median.floor, median.stepOver,
                stepMax);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const Shape shapes[] = {
        {"200 x 32 bytes (BCL)", 200, 32},
        {"50 x 256 bytes", 50, 256},
        {"4 x 2048 bytes", 4, 2048},
    };

    auto backend = std::make_shared<mmsys::VirtualBackend>(std::vector<std::string>{"Bench Out"});
    mmsys::SetBackends({backend});
    const support::TempDir temp("patchloft-send-road");
    const std::filesystem::path dir = temp.Path();

    std::printf("Sending through the loader to the in-process backend, median of %d rounds (ms).\n", rounds);
    std::printf("floor = 15 ms after each message + 320 us per byte at the cable rate; over = total - floor;\n"
                "step+ = one message's start to the next one's beyond its pause and cable time (mean, worst).\n\n");
    std::printf("%-9s %-22s %9s %9s %8s %8s %9s %9s\n", "road", "file", "total", "floor", "over", "over%", "step+",
                "step+max");

    for (const auto& shape : shapes) {
        const Bytes bytes = MakeFile(shape);
        TMemoryStream file;
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));

        std::vector<Figures> loaderRounds;
        MidiOutput()->Open(0);
        for (int r = 0; r < rounds; ++r) {
            TMemoryStream packet;
            loaderRounds.push_back(Measure(*backend, shape, [&] {
                try {
                    loader::SendFile(file, packet, 0);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "send_road: the loader's send failed: %s\n", e.what());
                }
            }));
        }
        MidiOutput()->Close(0);
        Print("loader", shape, loaderRounds);

        // The whole command: argument parsing, loading the file, opening and closing the port,
        // and the progress line drawn after each message as on a terminal.
        const auto path = dir / "bench.syx";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::vector<Figures> cliRounds;
        for (int r = 0; r < rounds; ++r) {
            std::ostringstream out;
            std::ostringstream err;
            cli::Io io{out, err, true};
            cliRounds.push_back(Measure(*backend, shape, [&] {
                if (cli::RunCli({"patchloft-cli", "send", path.string()}, io) != cli::kExitOk) {
                    std::fprintf(stderr, "send_road: patchloft-cli send failed: %s", err.str().c_str());
                    gFailed = true;
                }
            }));
        }
        Print("cli send", shape, cliRounds);
    }

    support::FreePortLists();
    mmsys::SetBackends({});
    return gFailed ? 1 : 0;
}

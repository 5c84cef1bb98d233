// The road of one whole Send over a real JACK server of its own (jackd, or a headless
// PipeWire when run with PipeWire's libjack: `pw-jack send_road_jack`, `pw-jack -p 256 ...`): a file of 200 BCL-sized messages sent
// through the loader (15 ms after each), then the three-line store sequence, to a receiving
// client of our own. Prints the total against the cable floor, and the receiver's smallest
// gap between message starts minus the floor of that gap (the previous message's cable time
// plus 15 ms), which is never negative.
//
//   send_road_jack [ROUNDS]
#include "BenchServer.h"
#include "Backend.h"
#include "JackBackend.h"
#include "JackFixtures.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MidiOutput.h"
#include "StringList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kCableUsPerByte = 320.0;
constexpr double kPauseUs = 15000.0;

// 200 lines of a plausible BCR-2000 preset, each framed as one BCL message.
void MakeFile(TMemoryStream& file, std::vector<size_t>& sizes)
{
    for (int i = 0; i < 200; ++i) {
        const std::string line = "  .easypar CC 1 " + std::to_string(i % 128) + " 0 127 absolute";
        const bcl::Bytes one = bcl::FrameBclLine(i, line);
        file.Write(one.data(), static_cast<int64_t>(one.size()));
        sizes.push_back(one.size());
    }
}

int FindPort(const std::string& name)
{
    TStringList& names = *MidiOutput()->FDevices;
    for (int i = 0; i < names.Count(); ++i)
        if (names.Strings(i) == name)
            return i;
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    patchloft::test::JackServer server;
    if (const auto failed = bench::StartBenchServer(server))
        return *failed;
    std::printf("%s\n", server.Describe().c_str());
    patchloft::test::JackTestReceiver rx(patchloft::test::UniqueClientName("road"));
    auto backend = mmsys::CreateJackBackend();
    if (!backend) {
        std::printf("the JACK backend did not find the server\n");
        return 1;
    }
    mmsys::SetBackends({backend});

    TMemoryStream file;
    std::vector<size_t> sizes;
    MakeFile(file, sizes);
    for (const auto& line : bcl::StoreSequenceLines(5, bcl::Controller::BCR2000))
        sizes.push_back(10 + line.size());

    double floorUs = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
        floorUs += static_cast<double>(sizes[i]) * kCableUsPerByte + (i < 200 ? kPauseUs : 0.0);

    const int port = FindPort(rx.PortName());
    if (port < 0) {
        std::printf("the receiver's port %s is not listed\n", rx.PortName().c_str());
        return 1;
    }
    MidiOutput()->Open(port);

    std::printf("One Send over JACK: 200 BCL messages (%lld bytes) + store sequence, %d rounds\n",
                static_cast<long long>(file.Size()), rounds);
    std::printf("%6s %10s %10s %7s %14s %14s %16s\n", "round", "total ms", "floor ms", "ratio", "min gap ms",
                "gap floor ms", "gap-floor us");
    double smallest = 1e18;
    bool allArrived = true;
    for (int r = 0; r < rounds; ++r) {
        rx.Clear();
        TMemoryStream packet;
        const auto start = Clock::now();
        loader::SendFile(file, packet, port);
        loader::SendMessages(bcl::StoreSequence(5, bcl::Controller::BCR2000), packet, port);
        const double totalUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();

        if (!rx.WaitFor(sizes.size(), std::chrono::seconds(10))) {
            std::printf("round %d: only %zu of %zu messages arrived\n", r + 1, rx.Messages().size(), sizes.size());
            allArrived = false;
            continue;
        }
        const auto messages = rx.Messages();
        // The start-to-start gap within the file with the smallest margin over its floor: the
        // previous message's cable time plus the 15 ms pause.
        double minGap = 1e18;
        double minGapFloor = 0;
        for (size_t i = 1; i < 200; ++i) {
            const double gap = static_cast<double>(messages[i].startUs - messages[i - 1].startUs);
            const double gapFloor = static_cast<double>(sizes[i - 1]) * kCableUsPerByte + kPauseUs;
            if (gap - gapFloor < minGap - minGapFloor) {
                minGap = gap;
                minGapFloor = gapFloor;
            }
        }
        smallest = std::min(smallest, minGap - minGapFloor);
        std::printf("%6d %10.1f %10.1f %7.4f %14.3f %14.3f %+16.0f\n", r + 1, totalUs / 1000, floorUs / 1000,
                    totalUs / floorUs, minGap / 1000, minGapFloor / 1000, minGap - minGapFloor);
    }
    MidiOutput()->Close(port);
    mmsys::SetBackends({});
    if (smallest < 1e17)
        std::printf("smallest gap minus its floor over all rounds: %+.0f us\n", smallest);
    std::printf("target: ratio at most 1.02, never below 1.00; gap minus floor never negative\n");
    return allArrived ? 0 : 1;
}

// The handshake against the fixed pause: 200 BCL lines (a "$rev R1" block of 32-byte lines up
// to "$end") sent to the simulated controller, which answers each line 1 ms after it arrived;
// once in-process (the test backend) and once over a real JACK server of its own. For each
// road: the send with the fixed pause (15 ms after each line) and with --handshake (each line
// once the one before is answered); the total against its floor, and each line's step (its
// arrival at the unit to the next line's) against that step's floor. Prints its figures; exits
// 1 when a send did not get every line answered without an error.
//
//   handshake_road [ROUNDS]
#include "Backend.h"
#include "BcMessage.h"
#include "Dialogue.h"
#include "JackBackend.h"
#include "JackSimulator.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "PortLists.h"
#include "StringList.h"
#include "VirtualSimulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr double kCableMsPerByte = 0.320;
constexpr double kPauseMs = 15.0;
constexpr double kAnswerDelayMs = 1.0;
constexpr int kLines = 200;

bool gFailed = false;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// 200 lines of 32 bytes each as framed (22 characters of text).
void MakeFile(TMemoryStream& file, std::vector<size_t>& sizes)
{
    for (int i = 0; i < kLines; ++i) {
        std::string text = i == 0 ? "$rev R1" : i == kLines - 1 ? "$end" : "  .easypar CC 1 " + std::to_string(i % 128);
        text.resize(22, ' ');
        const controller::Bytes message = controller::FrameBclLine(i, text);
        file.Write(message.data(), static_cast<int64_t>(message.size()));
        sizes.push_back(message.size());
    }
    file.SetPosition(0);
}

struct Figures {
    double total = 0, floor = 0, stepMean = 0, stepFloor = 0, stepOverMax = 0;
};

// One send; `arrived` gives when each line reached the unit.
Figures Measure(bool handshake, controller::MessageInbox& inbox, TMemoryStream& file, const std::vector<size_t>& sizes,
                int port, const std::function<std::vector<bcsim::Simulator::Sent>()>& arrived)
{
    const size_t before = arrived().size();
    TMemoryStream packet;
    controller::CheckedSend checked(inbox, handshake, controller::PollWait);
    const auto start = Clock::now();
    try {
        loader::SendFile(file, packet, port, {}, checked.Hooks());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "handshake_road: the send failed: %s\n", e.what());
        gFailed = true;
    }
    const auto end = Clock::now();
    const controller::VerifyReport report = checked.Finish();
    if (!report.Clean() || report.answered != kLines) {
        std::fprintf(stderr, "handshake_road: %d of %d lines answered, %d with errors\n", report.answered, kLines,
                     report.withErrors);
        gFailed = true;
    }
    Figures f;
    f.total = Ms(end - start);
    const auto lines = arrived();
    double cable = 0;
    for (const size_t size : sizes)
        cable += static_cast<double>(size) * kCableMsPerByte;
    // The fixed pause: every line's cable time and 15 ms after each. The handshake: every line's
    // cable time, and the last answer's delay (the unit answers each line 1 ms after it came; in
    // the in-process road that overlaps the line's own cable time).
    f.floor = cable + (handshake ? kAnswerDelayMs : kPauseMs * kLines);
    double steps = 0, stepFloors = 0;
    int n = 0;
    for (size_t i = before + 1; i < lines.size(); ++i, ++n) {
        const double step = Ms(lines[i].at - lines[i - 1].at);
        const double stepFloor =
            static_cast<double>(sizes[i - before - 1]) * kCableMsPerByte + (handshake ? 0.0 : kPauseMs);
        steps += step;
        stepFloors += stepFloor;
        f.stepOverMax = std::max(f.stepOverMax, step - stepFloor);
    }
    if (n > 0) {
        f.stepMean = steps / n;
        f.stepFloor = stepFloors / n;
    }
    return f;
}

void Print(const char* road, const char* mode, const std::vector<Figures>& rounds)
{
    std::vector<Figures> sorted = rounds;
    std::sort(sorted.begin(), sorted.end(), [](const Figures& a, const Figures& b) { return a.total < b.total; });
    const Figures& m = sorted[sorted.size() / 2];
    std::printf("%-11s %-10s %9.1f %9.1f %8.3f %9.3f %9.3f %10.3f\n", road, mode, m.total, m.floor, m.total / m.floor,
                m.stepMean, m.stepFloor, m.stepOverMax);
}

void RunRoad(const char* road, int rounds, int output, controller::MessageInbox& inbox,
             const std::function<std::vector<bcsim::Simulator::Sent>()>& arrived)
{
    TMemoryStream file;
    std::vector<size_t> sizes;
    MakeFile(file, sizes);
    MidiOutput()->Open(output);
    for (const bool handshake : {false, true}) {
        std::vector<Figures> figures;
        for (int r = 0; r < rounds; ++r)
            figures.push_back(Measure(handshake, inbox, file, sizes, output, arrived));
        Print(road, handshake ? "handshake" : "pause", figures);
    }
    MidiOutput()->Close(output);
}

int Find(TMidiDevices& devices, const std::string& name)
{
    for (int i = 0; i < devices.FDevices->Count(); ++i)
        if (devices.FDevices->Strings(i) == name)
            return i;
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("200 BCL lines of 32 bytes to the simulated controller, answering 1 ms after each line;\n"
                "median of %d rounds (ms). floor: pause = cable time of every line + 15 ms after each;\n"
                "handshake = cable time of every line + the last answer's 1 ms. step: one line's arrival\n"
                "at the unit to the next one's (mean), its floor (mean), and the worst step beyond its floor.\n\n",
                rounds);
    std::printf("%-11s %-10s %9s %9s %8s %9s %9s %10s\n", "road", "send", "total", "floor", "ratio", "step",
                "stepfloor", "step+max");
    {
        auto backend = std::make_shared<mmsys::VirtualBackend>(std::vector<std::string>{"BC Port"},
                                                               std::vector<std::string>{"BC Port", "Simulator listen"});
        mmsys::SetBackends({backend});
        bcsim::SimulatedController unit;
        unit.SetFaults({.delay = 1ms});
        bcsim::VirtualSimulator simulator(*backend, 0, 1, 0, {&unit});
        controller::MessageInbox inbox;
        {
            controller::ControllerInput input(0, inbox);
            RunRoad("in-process", rounds, 0, inbox, [&] { return simulator.Sim().Arrived(); });
            input.Close();
        }
        support::FreePortLists();
        mmsys::SetBackends({});
    }

    if (!patchloft::test::JackdInstalled()) {
        std::printf("jackd is not installed: the JACK road is not measured\n");
        return gFailed ? 1 : 0;
    }
    patchloft::test::JackServer server;
    if (const auto started = server.Start(); !started) {
        std::printf("the JACK server did not start: %s\n", started.message());
        return 1;
    }
    {
        bcsim::SimulatedController unit;
        unit.SetFaults({.delay = 1ms});
        patchloft::test::JackSimulator simulator("bcsim", {&unit});
        auto backend = mmsys::CreateJackBackend();
        if (!backend) {
            std::printf("the JACK backend did not find the server\n");
            return 1;
        }
        mmsys::SetBackends({backend});
        const int output = Find(*MidiOutput(), simulator.OutputPort());
        const int input = Find(*MidiInput(), simulator.InputPort());
        if (output < 0 || input < 0) {
            std::printf("the simulator's ports are not listed\n");
            return 1;
        }
        controller::MessageInbox inbox;
        {
            controller::ControllerInput listening(input, inbox);
            RunRoad("JACK", rounds, output, inbox, [&] { return simulator.Sim().Arrived(); });
            listening.Close();
        }
        support::FreePortLists();
        mmsys::SetBackends({});
    }
    return gFailed ? 1 : 0;
}

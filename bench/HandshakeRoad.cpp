// The handshake against the fixed pause and the cable floor: 200 BCL lines (a "$rev R1" block
// of 32-byte lines up to "$end") sent to the simulated controller, which answers each line 1 ms
// after it arrived; in-process (the test backend), over a real JACK server of its own, and, in
// the test kernel booted for USB, to a unit on USB (a USB MIDI gadget the kernel's USB audio
// driver takes as a real unit, over the ALSA sequencer). For each road, in one run: the send
// with the fixed pause (15 ms after each line) and with --handshake (each line once the one
// before is answered), each against the cable floor (the time a MIDI cable takes to carry every
// line), and each line's step (its arrival at the unit to the next line's). Prints its figures;
// exits 1 when a send did not get every line answered without an error.
//
//   handshake_road [ROUNDS]
//   cmake --build build --target handshake_road_in_kernel   (all three roads, in the test kernel)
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
#include "UsbGadget.h"
#include "DeviceEnd.h"
#include "VirtualSimulator.h"
#include "backends/alsa/AlsaBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr double kCableMsPerByte = 0.320;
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
    double total = 0, stepMean = 0, stepMax = 0;
};

// One send; `arrived` gives when each line reached the unit.
Figures Measure(bool handshake, controller::MessageInbox& inbox, TMemoryStream& file, int port,
                const std::function<std::vector<bcsim::Simulator::Sent>()>& arrived)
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
    double steps = 0;
    int n = 0;
    for (size_t i = before + 1; i < lines.size(); ++i, ++n) {
        const double step = Ms(lines[i].at - lines[i - 1].at);
        steps += step;
        f.stepMax = std::max(f.stepMax, step);
    }
    if (n > 0)
        f.stepMean = steps / n;
    return f;
}

// The round of the median total.
Figures Median(std::vector<Figures> rounds)
{
    std::sort(rounds.begin(), rounds.end(), [](const Figures& a, const Figures& b) { return a.total < b.total; });
    return rounds[rounds.size() / 2];
}

void RunRoad(const char* road, int rounds, int output, controller::MessageInbox& inbox,
             const std::function<std::vector<bcsim::Simulator::Sent>()>& arrived)
{
    TMemoryStream file;
    std::vector<size_t> sizes;
    MakeFile(file, sizes);
    double floor = 0;
    for (const size_t size : sizes)
        floor += static_cast<double>(size) * kCableMsPerByte;
    MidiOutput()->Open(output);
    Figures sends[2];
    for (const bool handshake : {false, true}) {
        std::vector<Figures> figures;
        for (int r = 0; r < rounds; ++r)
            figures.push_back(Measure(handshake, inbox, file, output, arrived));
        sends[handshake ? 1 : 0] = Median(std::move(figures));
    }
    MidiOutput()->Close(output);
    const Figures& pause = sends[0];
    const Figures& shake = sends[1];
    std::printf("%-11s %9.1f %9.1f %9.1f %8.3f %8.3f %8.3f %8.3f %8.3f\n", road, pause.total, shake.total, floor,
                pause.total / floor, shake.total / floor, shake.total / pause.total, shake.stepMean, shake.stepMax);
}

int Find(TMidiDevices& devices, const std::string& name)
{
    for (int i = 0; i < devices.FDevices->Count(); ++i)
        if (devices.FDevices->Strings(i) == name)
            return i;
    return -1;
}

}  // namespace

// The JACK road: a jackd of its own.
void RunJackRoad(int rounds)
{
    if (!patchloft::test::JackdInstalled()) {
        std::printf("JACK: not measured (jackd is not installed)\n");
        return;
    }
    patchloft::test::JackServer server;
    if (const auto started = server.Start(); !started) {
        std::printf("JACK: the server did not start: %s\n", started.message());
        gFailed = true;
        return;
    }
    {
        bcsim::SimulatedController unit;
        unit.SetFaults({.delay = 1ms});
        patchloft::test::JackSimulator simulator("bcsim", {&unit});
        auto backend = mmsys::CreateJackBackend();
        if (!backend) {
            std::printf("JACK: the backend did not find the server\n");
            gFailed = true;
            return;
        }
        mmsys::SetBackends({backend});
        const int output = Find(*MidiOutput(), simulator.OutputPort());
        const int input = Find(*MidiInput(), simulator.InputPort());
        if (output < 0 || input < 0) {
            std::printf("JACK: the simulator's ports are not listed\n");
            gFailed = true;
            return;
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
}

// The USB road: inside the test kernel booted for USB only (it makes a USB gadget).
void RunUsbRoad(int rounds)
{
    using patchloft::test::UsbGadget;
    std::string why = access("/run/patchloft-usb-ready", F_OK) == 0 ? UsbGadget::Unavailable()
                                                                  : "not inside the test kernel booted for USB";
    if (!why.empty()) {
        std::printf("USB: not measured (%s; cmake --build build --target handshake_road_in_kernel runs it there)\n",
                    why.c_str());
        return;
    }
    try {
        UsbGadget gadget("BCR2000");
        gadget.Plug();
        bcsim::SimulatedController unit;
        unit.SetFaults({.delay = 1ms});
        patchloft::test::DeviceEnd device(gadget.DeviceSide(), {&unit});
        auto backend = mmsys::CreateAlsaBackend();
        if (!backend)
            throw std::runtime_error("the ALSA sequencer does not answer");
        mmsys::SetBackends({backend});
        const int output = Find(*MidiOutput(), gadget.PortName());
        const int input = Find(*MidiInput(), gadget.PortName());
        if (output < 0 || input < 0)
            throw std::runtime_error(gadget.PortName() + " is not listed");
        controller::MessageInbox inbox;
        {
            controller::ControllerInput listening(input, inbox);
            RunRoad("USB", rounds, output, inbox, [&] { return device.Sim().Arrived(); });
            listening.Close();
        }
        support::FreePortLists();
        mmsys::SetBackends({});
    } catch (const std::exception& e) {
        std::printf("USB: %s\n", e.what());
        gFailed = true;
    }
}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("200 BCL lines of 32 bytes to the simulated controller, answering 1 ms after each line;\n"
                "median of %d rounds (ms). pause: 15 ms after each line; handshake: each line once the one\n"
                "before is answered; floor: the cable time of every line (320 us a byte); the ratios of\n"
                "the two to it and of the handshake to the pause; step: a line's arrival at the unit to\n"
                "the next one's with the handshake (mean and worst).\n\n",
                rounds);
    std::printf("%-11s %9s %9s %9s %8s %8s %8s %8s %8s\n", "road", "pause", "handshake", "floor", "p/floor",
                "h/floor", "h/pause", "step", "step max");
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

    RunJackRoad(rounds);
    RunUsbRoad(rounds);
    return gFailed ? 1 : 0;
}

// A Simulator on the in-process test backend: it listens on one of the backend's input ports,
// which a loopback feeds with what an output port is sent, and answers into another input
// port, as a unit behind a MIDI interface does.
#pragma once

#include "SimulatedController.h"
#include "backends/virtual/VirtualBackend.h"

#include <memory>
#include <stdexcept>

namespace bcsim {

class VirtualSimulator final : public mmsys::InputSink {
public:
    // `output`: the output port the program sends on; `listen`: an input port of the backend
    // kept for the simulator; `answer`: the input port the program listens on.
    VirtualSimulator(mmsys::VirtualBackend& backend, int output, int listen, int answer,
                     std::vector<SimulatedController*> units)
        : FBackend(backend), FAnswer(answer), FSimulator(std::move(units))
    {
        FBackend.Loopback(output, listen);
        const auto ports = FBackend.InputPorts();
        const mmsys::Status opened = FBackend.OpenInput(ports.at(static_cast<size_t>(listen)), *this, FConnection);
        if (!opened.ok() || !FConnection->Start().ok())
            throw std::runtime_error("the simulator cannot listen: " + opened.text);
        FSimulator.Start([this](const Bytes& message) { FBackend.InjectSysEx(FAnswer, message); });
    }
    ~VirtualSimulator() override
    {
        FSimulator.Stop();
        FConnection->Stop();
        FConnection->Close();
    }

    Simulator& Sim() { return FSimulator; }

    void ShortMessage(const uint8_t*, size_t) override {}
    void SysExBytes(const uint8_t* bytes, size_t count) override { FSimulator.Arrive(bytes, count); }
    void InputError(const std::string&) override {}

private:
    mmsys::VirtualBackend& FBackend;
    int FAnswer;
    Simulator FSimulator;
    std::unique_ptr<mmsys::InputConnection> FConnection;
};

}  // namespace bcsim

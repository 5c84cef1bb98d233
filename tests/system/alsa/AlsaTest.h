// The fixture of the tests over the real ALSA sequencer: each test gets a fresh ALSA
// backend (a new "Patchloft" client) as the MIDI service's only backend.
#pragma once

#include "AlsaFixtures.h"
#include "Backend.h"
#include "TestSupport.h"
#include "backends/alsa/AlsaBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patchloft::test {

class AlsaTest : public testing::Test {
protected:
    void SetUp() override
    {
        FBackend = mmsys::CreateAlsaBackend();
        ASSERT_NE(FBackend, nullptr) << "the ALSA sequencer does not answer";
        mmsys::SetBackends({FBackend});
    }
    void TearDown() override { mmsys::SetBackends({std::make_shared<NoPorts>()}); }

    // A listed port of the backend by name; fails the test when there is none.
    mmsys::PortInfo Port(const std::string& name, bool output)
    {
        for (const auto& p : output ? FBackend->OutputPorts() : FBackend->InputPorts())
            if (p.name == name)
                return p;
        ADD_FAILURE() << "no " << (output ? "output" : "input") << " port " << name;
        return {};
    }

    std::shared_ptr<mmsys::Backend> FBackend;

private:
    // Stands in after a test, so that the service keeps no sequencer client between tests.
    struct NoPorts final : mmsys::Backend {
        std::string Name() const override { return "none"; }
        std::vector<mmsys::PortInfo> OutputPorts() override { return {}; }
        std::vector<mmsys::PortInfo> InputPorts() override { return {}; }
        std::optional<std::string> LockKey(const mmsys::PortInfo&) const override { return std::nullopt; }
        mmsys::Status OpenOutput(const mmsys::PortInfo&, std::unique_ptr<mmsys::OutputConnection>&) override
        {
            return mmsys::Status::Fail("no ports");
        }
        mmsys::Status OpenInput(const mmsys::PortInfo&, mmsys::InputSink&, std::unique_ptr<mmsys::InputConnection>&) override
        {
            return mmsys::Status::Fail("no ports");
        }
    };
};

}  // namespace patchloft::test

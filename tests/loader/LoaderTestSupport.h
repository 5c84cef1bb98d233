// A port layer over the in-process backend with one output port, and temporary files.
#pragma once

#include "Midi.h"
#include "MidiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

class VirtualPortTest : public VirtualBackendTest {
protected:
    void SetUp() override
    {
        UseBackend({"Test Synth"});
        MidiOutput()->Open(kPort);
        backend->ClearCalls();
    }
    void TearDown() override
    {
        if (MidiOutput()->GetHandle(kPort) != nullptr)
            MidiOutput()->Close(kPort);
        VirtualBackendTest::TearDown();
    }

    // Writes a file in this test's own folder and gives its path.
    std::string WriteFile(const std::string& name, const Bytes& bytes) const { return temp.Write(name, bytes); }

    // The SysEx buffers the port got, in order.
    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> out;
        for (const auto& call : backend->Calls("long"))
            out.push_back(call.bytes);
        return out;
    }

    // Every message is followed by at least the pause before the next one begins.
    void ExpectPausesAtLeast(std::chrono::milliseconds pause) const
    {
        const auto calls = backend->Calls("long");
        for (size_t i = 1; i < calls.size(); ++i)
            EXPECT_GE(calls[i].begin - calls[i - 1].end, pause) << "before message " << i + 1;
    }

    static constexpr int kPort = 0;
    // This test's own folder, removed after it (also for parameterized tests, whose names hold "/").
    support::TempDir temp {"patchloft-loader"};
    const std::filesystem::path dir = temp.Path();
};

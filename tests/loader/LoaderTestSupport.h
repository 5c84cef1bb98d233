// A port layer over the in-process backend with one output port, and temporary files.
#pragma once

#include "Midi.h"
#include "MidiTestSupport.h"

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
        dir = std::filesystem::temp_directory_path() /
              ("patchloft-loader-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        if (MidiOutput()->GetHandle(kPort) != nullptr)
            MidiOutput()->Close(kPort);
        VirtualBackendTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Writes a file in this test's own folder and gives its path.
    std::string WriteFile(const std::string& name, const Bytes& bytes) const
    {
        const auto path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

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
    std::filesystem::path dir;
};

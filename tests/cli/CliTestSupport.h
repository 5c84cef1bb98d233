// Runs patchloft-cli's commands in this process over the in-process MIDI backend, with the
// output and error streams captured, in a temporary folder of the test's own.
#pragma once

#include "Backend.h"
#include "Cli.h"
#include "Midi.h"
#include "backends/virtual/VirtualBackend.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

class CliTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name ("OutputList/3") holds a slash: one folder, not two.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = std::filesystem::temp_directory_path() / ("patchloft-cli-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        UseBackend({"Test Synth"}, {"Test In"});
    }
    void TearDown() override
    {
        mmsys::SetFaultHook(nullptr);
        midi_unit::ResetForTests();
        mmsys::SetBackends({});
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A fresh port layer over a virtual backend with these ports.
    void UseBackend(std::vector<std::string> outputs, std::vector<std::string> inputs = {})
    {
        midi_unit::ResetForTests();
        backend = std::make_shared<mmsys::VirtualBackend>(std::move(outputs), std::move(inputs));
        mmsys::SetBackends({backend});
    }

    // Runs "patchloft-cli <args>"; `terminal` says whether standard error is a terminal,
    // `outTerminal` whether standard output is one.
    CliRun Run(std::vector<std::string> args, bool terminal = false, bool outTerminal = false)
    {
        args.insert(args.begin(), "patchloft-cli");
        std::ostringstream out;
        std::ostringstream err;
        cli::Io io{out, err, terminal, outTerminal};
        CliRun run;
        run.code = cli::RunCli(args, io);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    std::string WriteFile(const std::string& name, const Bytes& bytes) const
    {
        const auto path = dir / name;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    static Bytes ReadFile(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Makes the `nth` call of `call` to the MIDI service (counted from 1, on any thread) fail with
    // MIDIERR_NOTREADY until TearDown; gives the service's text for that error.
    static std::string FailNthCall(const std::string& call, int nth)
    {
        auto calls = std::make_shared<std::atomic<int>>(0);
        mmsys::SetFaultHook([call, nth, calls](const char* name) -> std::optional<MMRESULT> {
            if (call == name && ++*calls == nth)
                return MIDIERR_NOTREADY;
            return std::nullopt;
        });
        const auto textOf = call.rfind("midiIn", 0) == 0 ? midiInGetErrorTextA : midiOutGetErrorTextA;
        char text[MAXERRORLENGTH] = {};
        EXPECT_EQ(textOf(MIDIERR_NOTREADY, text, sizeof text), MMSYSERR_NOERROR);
        return text;
    }

    // The SysEx buffers the output ports got, in order.
    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> sent;
        for (const auto& call : backend->Calls("long"))
            sent.push_back(call.bytes);
        return sent;
    }

    std::shared_ptr<mmsys::VirtualBackend> backend;
    std::filesystem::path dir;
};

// The three messages of preset 5 on a BCF-2000.
inline std::vector<Bytes> StorePreset5Bcf()
{
    return {
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72, 0x65, 0x76, 0x20, 0x46, 0x31, 0xF7},
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x73, 0x74, 0x6F, 0x72, 0x65, 0x20, 0x24, 0x30,
         0x35, 0xF7},
        {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, 0x24, 0x65, 0x6E, 0x64, 0xF7},
    };
}

// Runs patchloft-cli's commands in this process over the in-process MIDI backend, with the
// output and error streams captured, in a temporary folder of the test's own.
#pragma once

#include "Backend.h"
#include "Cli.h"
#include "Midi.h"
#include "MidiTestSupport.h"
#include "TestSupport.h"
#include "backends/virtual/VirtualBackend.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

class CliTest : public VirtualBackendTest {
protected:
    void SetUp() override { UseBackend({"Test Synth"}, {"Test In"}); }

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

    // Feeds the input port from another thread once the command has started it (a start after
    // those of earlier runs in the same test).
    std::thread Feed(std::function<void(mmsys::VirtualBackend&)> feed)
    {
        const size_t startsBefore = backend->Calls("start-in").size();
        return std::thread([this, startsBefore, feed = std::move(feed)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (backend->Calls("start-in").size() <= startsBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            feed(*backend);
        });
    }
    std::thread Feed(std::vector<Bytes> chunks)
    {
        return Feed([chunks = std::move(chunks)](mmsys::VirtualBackend& b) {
            for (const auto& chunk : chunks)
                b.InjectSysEx(0, chunk);
        });
    }
    // Runs patchloft-cli with `args` while `feeder` feeds the port, and waits for both.
    CliRun RunFed(std::vector<std::string> args, std::thread feeder, bool terminal = false)
    {
        CliRun run = Run(std::move(args), terminal);
        feeder.join();
        return run;
    }

    std::string WriteFile(const std::string& name, const Bytes& bytes) const { return temp.Write(name, bytes); }

    static Bytes ReadFile(const std::filesystem::path& path) { return support::TempDir::Read(path); }

    // Makes the `nth` call of `call` to the MIDI service (counted from 1, on any thread) fail with
    // MIDIERR_NOTREADY until TearDown; gives the service's text for that error.
    static std::string FailNthCall(const std::string& call, int nth)
    {
        support::FailNthCall(call, nth, mmsys::MIDIERR_NOTREADY);
        return support::TextOf(mmsys::MIDIERR_NOTREADY);
    }

    // The SysEx buffers the output ports got, in order.
    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> sent;
        for (const auto& call : backend->Calls("long"))
            sent.push_back(call.bytes);
        return sent;
    }

    // This test's own folder, removed after it (also for parameterized tests, whose names hold "/").
    support::TempDir temp {"patchloft-cli"};
    const std::filesystem::path dir = temp.Path();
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

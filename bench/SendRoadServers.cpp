// Every send of the cable road on the JACK servers users have, in one run: jackd2 at 256 frames,
// PipeWire at its default quantum of 1,024 and PipeWire at 256 (each server of the bench's own,
// headless; run as it is, the bench runs itself once per server, under `pw-jack` for PipeWire).
// On each server, through the loader as the window and patchloft-cli send:
//   - 200 x 40-byte SysEx and 20 x 3,000-byte SysEx, 15 ms after each;
//   - a 200-line BCL file (15 ms after each line) and the three-line store sequence;
//   - the handshake: 200 BCL lines to the simulated controller answering 1 ms after each line;
//   - `patchloft-cli ports` against `jack_lsp` (the median of 40 runs each, the two taking turns).
//     Where the ALSA sequencer is there (/dev/snd/seq: inside the test kernel, scripts/kernel/run.sh),
//     `ports` also loads libasound and lists the sequencer's ports, which jack_lsp does not: the
//     row says so.
// Prints the total (the first message's start to the return of the last send) over its floor
// (320 us per byte and 15 ms after each paced message; for the handshake every line's cable time
// and the last answer's 1 ms), and the smallest gap between message starts at the receiver minus
// its floor (the message before's cable time plus the pause), which is never negative: counted
// in the frames the messages reached the port at (at the rate the frames ran), and in brackets
// from the receiver's JACK times of them (which carry the jitter of each cycle's estimate).
//
//   send_road_servers [ROUNDS]              all three servers, then one table of them all
//   send_road_servers --ports               `ports` against `jack_lsp` alone, on all three
//   send_road_servers --one NAME [ROUNDS] [--ports]   the server the process's libjack talks to
#include "BenchServer.h"
#include "Backend.h"
#include "Bcl.h"
#include "ControllerInput.h"
#include "Dialogue.h"
#include "JackBackend.h"
#include "JackSimulator.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MidiOutput.h"
#include "PortLists.h"
#include "StringList.h"

#include <jack/jack.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <optional>
#include <exception>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr double kCableUsPerByte = 320.0;
constexpr double kPauseUs = 15000.0;
constexpr double kAnswerDelayUs = 1000.0;
bool gFailed = false;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The server's xruns (cycles it could not finish in time, whose MIDI may come a cycle late or
// not at all), counted by a client of the bench's own while it runs.
std::atomic<int> gXruns{0};
int CountXrun(void*)
{
    gXruns.fetch_add(1);
    return 0;
}

// One message of `size` bytes (F0 and F7 included), numbered by `n`.
void AddMessage(TMemoryStream& file, size_t size, int n)
{
    std::vector<uint8_t> m(size, 0);
    m.front() = 0xF0;
    for (size_t i = 1; i + 1 < size; ++i)
        m[i] = static_cast<uint8_t>((n + i) & 0x7F);
    m.back() = 0xF7;
    file.Write(m.data(), static_cast<int64_t>(m.size()));
}

// 200 lines of a plausible preset, each framed as one BCL message.
void AddBclLines(TMemoryStream& file, std::vector<size_t>& sizes, int lines, size_t width)
{
    for (int i = 0; i < lines; ++i) {
        std::string text = i == 0 ? "$rev R1" : i == lines - 1 ? "$end" : "  .easypar CC 1 " + std::to_string(i % 128);
        if (width > 0)
            text.resize(width, ' ');
        const bcl::Bytes one = bcl::FrameBclLine(i, text);
        file.Write(one.data(), static_cast<int64_t>(one.size()));
        sizes.push_back(one.size());
    }
    file.SetPosition(0);
}

int Find(TMidiDevices& devices, const std::string& name)
{
    for (int i = 0; i < devices.FDevices->Count(); ++i)
        if (devices.FDevices->Strings(i) == name)
            return i;
    return -1;
}

// The smallest margin of a start-to-start gap over its floor among the first `paced` messages:
// from the frames the messages reached the port at (what a device there is given them at), at
// the rate the server's frames ran over the whole send (from the first message's JACK time to
// the last one's: a dummy driver's frames run slower than its nominal rate when its cycles are
// late, a card's at its own crystal's), and, in brackets, from the receiver's JACK times of those
// frames (each cycle's own estimate of time: it moves by the estimate's jitter, tens of
// microseconds under load).
struct Gaps {
    double frames = 1e18, times = 1e18;
};
Gaps SmallestGapOverFloor(const std::vector<patchloft::test::JackMessage>& got, const std::vector<size_t>& sizes,
                          size_t paced)
{
    Gaps smallest;
    const size_t n = std::min(paced, got.size());
    if (n < 2)
        return smallest;
    const double span = static_cast<double>(static_cast<int32_t>(got[n - 1].startFrame - got[0].startFrame));
    const double usPerFrame = static_cast<double>(got[n - 1].startUs - got[0].startUs) / span;
    for (size_t i = 1; i < n; ++i) {
        const double floor = static_cast<double>(sizes[i - 1]) * kCableUsPerByte + kPauseUs;
        const double frames = static_cast<double>(static_cast<int32_t>(got[i].startFrame - got[i - 1].startFrame));
        smallest.frames = std::min(smallest.frames, frames * usPerFrame - floor);
        smallest.times = std::min(smallest.times, static_cast<double>(got[i].startUs - got[i - 1].startUs) - floor);
    }
    return smallest;
}

// One line of figures; `gapUs` empty where the send keeps no pause.
void Row(const std::string& server, const char* what, double totalUs, double floorUs, std::optional<Gaps> gapUs)
{
    const std::string gap = gapUs ? std::to_string(std::lround(gapUs->frames)) + " (" +
                                        std::to_string(std::lround(gapUs->times)) + ")"
                                  : "-";
    std::printf("%-22s %-28s %10.1f %10.1f %8.4f %12s\n", server.c_str(), what, totalUs / 1000, floorUs / 1000,
                totalUs / floorUs, gap.c_str());
    // For the table of all servers (see Driver).
    std::fprintf(stderr, "ROW|%s|%s|%.1f|%.1f|%.4f|%s\n", server.c_str(), what, totalUs / 1000, floorUs / 1000,
                 totalUs / floorUs, gap.c_str());
}

// One paced send through the loader: the file's messages, each followed by 15 ms, then the
// `after` messages with no pause (the store sequence). The median round's figures.
void Paced(const std::string& server, const char* what, int port, patchloft::test::JackTestReceiver& rx,
           TMemoryStream& file, const std::vector<size_t>& sizes, const std::vector<bcl::Bytes>& after, int rounds)
{
    double floorUs = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
        floorUs += static_cast<double>(sizes[i]) * kCableUsPerByte + kPauseUs;
    for (const auto& m : after)
        floorUs += static_cast<double>(m.size()) * kCableUsPerByte;
    std::vector<std::pair<double, Gaps>> figures;  // total, smallest gaps over their floor
    for (int r = 0; r < rounds; ++r) {
        rx.Clear();
        TMemoryStream packet;
        const int xrunsBefore = gXruns.load();
        const auto start = Clock::now();
        try {
            loader::SendFile(file, packet, port);
            if (!after.empty())
                loader::SendMessages(after, packet, port);
        } catch (const std::exception& e) {
            std::printf("%s: the send failed: %s\n", what, e.what());
            gFailed = true;
            return;
        }
        const double totalUs = Us(Clock::now() - start);
        const size_t expected = sizes.size() + after.size();
        if (!rx.WaitFor(expected, 10s)) {
            std::printf("%s: %zu of %zu messages arrived (the server had %d xruns during the send)\n", what,
                        rx.Messages().size(), expected, gXruns.load() - xrunsBefore);
            gFailed = true;
            return;
        }
        figures.emplace_back(totalUs, SmallestGapOverFloor(rx.Messages(), sizes, sizes.size()));
    }
    std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Gaps smallest;
    for (const auto& f : figures) {
        smallest.frames = std::min(smallest.frames, f.second.frames);
        smallest.times = std::min(smallest.times, f.second.times);
    }
    Row(server, what, figures[figures.size() / 2].first, floorUs, smallest);
}

// 200 lines with the handshake: each line once the unit has answered the one before.
void Handshake(const std::string& server, int output, controller::MessageInbox& inbox,
               patchloft::test::JackSimulator& simulator, double periodUs, int rounds)
{
    TMemoryStream file;
    std::vector<size_t> sizes;
    AddBclLines(file, sizes, 200, 22);  // 32 bytes a line as framed
    double floorUs = kAnswerDelayUs;
    for (const size_t n : sizes)
        floorUs += static_cast<double>(n) * kCableUsPerByte;
    std::vector<double> totals;
    for (int r = 0; r < rounds; ++r) {
        TMemoryStream packet;
        controller::CheckedSend checked(inbox, true, controller::PollWait);
        const size_t before = simulator.Sim().Arrived().size();
        const auto start = Clock::now();
        try {
            loader::SendFile(file, packet, output, {}, checked.Hooks());
        } catch (const std::exception& e) {
            std::printf("handshake: the send failed: %s\n", e.what());
            gFailed = true;
            return;
        }
        const double totalUs = Us(Clock::now() - start);
        const controller::VerifyReport report = checked.Finish();
        if (!report.Clean() || report.answered != 200 || simulator.Sim().Arrived().size() - before != 200) {
            std::printf("handshake: %d of 200 lines answered, %d with errors\n", report.answered, report.withErrors);
            gFailed = true;
            return;
        }
        totals.push_back(totalUs);
    }
    std::sort(totals.begin(), totals.end());
    const double total = totals[totals.size() / 2];
    Row(server, "handshake, 200 lines", total, floorUs, std::nullopt);
    // A line and its answer each take a cycle at the least on a server that moves MIDI once a
    // cycle (the line is written in one, the unit's answer read in the next, the next line
    // written in the one after), and no line goes sooner than the one before's cable time.
    const double lineUs = static_cast<double>(sizes[1]) * kCableUsPerByte;
    const double leastUs = std::max(2 * periodUs, lineUs);
    std::printf("%-22s   a line every %.2f ms = %.2f periods; the least: %.2f ms (%s), so %.4f of it\n", "",
                total / 200 / 1000, total / 200 / periodUs, leastUs / 1000,
                2 * periodUs >= lineUs ? "two periods" : "its cable time", total / 200 / leastUs);
    std::fprintf(stderr, "ROW|%s|handshake: a line / the least|%.2f|%.2f|%.4f|\n", server.c_str(), total / 200 / 1000,
                 leastUs / 1000, total / 200 / leastUs);
}

// Runs `argv` with its output thrown away; how long it took (negative when it failed).
double RunTimed(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double us = Us(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

double Median(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// The two programs in turns, `runs` times each, so that a change of the machine's load meets
// both alike.
void Ports(const std::string& server)
{
    constexpr int kRuns = 40;
    // The program takes a lock around its JACK open that every Patchloft of this user shares
    // (JackOpenLock.h); test runs beside the bench hold it while their servers start and stop.
    // A lock of the bench's own keeps their waits out of the figures.
    const std::string lock = "/tmp/patchloft-bench-open-" + std::to_string(getpid()) + ".lock";
    setenv("PATCHLOFT_JACK_OPEN_LOCK", lock.c_str(), 1);
    struct Unlock {
        const std::string& path;
        ~Unlock()
        {
            unsetenv("PATCHLOFT_JACK_OPEN_LOCK");
            unlink(path.c_str());
        }
    } unlock{lock};
    std::vector<double> cli, lsp;
    for (int i = 0; i < kRuns; ++i) {
        const double c = RunTimed({PATCHLOFT_CLI, "ports"});
        const double l = RunTimed({"jack_lsp"});
        if (c < 0 || l < 0) {
            std::printf("%-22s ports: %s did not run\n", server.c_str(), c < 0 ? "patchloft-cli ports" : "jack_lsp");
            gFailed = true;
            return;
        }
        cli.push_back(c);
        lsp.push_back(l);
    }
    // Where the sequencer is there, `ports` lists its ports as well.
    const char* what = access("/dev/snd/seq", F_OK) == 0 ? "ports + ALSA / jack_lsp" : "ports / jack_lsp";
    const double c = Median(cli), l = Median(lsp);
    std::printf("%-22s %-28s %10.1f %10.1f %8.4f %12s\n", server.c_str(), what, c / 1000, l / 1000, c / l, "");
    std::fprintf(stderr, "ROW|%s|%s|%.1f|%.1f|%.4f|\n", server.c_str(), what, c / 1000, l / 1000, c / l);
}

// The period and the sample rate a client sees.
std::pair<jack_nframes_t, jack_nframes_t> PeriodAndRate()
{
    jack_status_t status{};
    jack_client_t* c = jack_client_open(patchloft::test::UniqueClientName("period").c_str(), JackNoStartServer, &status);
    if (c == nullptr)
        return {0, 48000};
    const std::pair<jack_nframes_t, jack_nframes_t> figures{jack_get_buffer_size(c), jack_get_sample_rate(c)};
    jack_client_close(c);
    return figures;
}

int One(const std::string& server, int rounds, bool portsOnly)
{
    patchloft::test::QuietJack();
    patchloft::test::JackServer jack;
    if (const auto failed = bench::StartBenchServer(jack))
        return *failed;
    const auto [period, rate] = PeriodAndRate();
    std::printf("%s; a client sees %u frames a period\n", jack.Describe().c_str(), static_cast<unsigned>(period));
    if (portsOnly) {
        std::printf("%-22s %-28s %10s %10s %8s\n", "server", "program", "ms", "jack_lsp", "ratio");
        Ports(server);
        return gFailed ? 1 : 0;
    }
    jack_status_t status{};
    jack_client_t* xruns =
        jack_client_open(patchloft::test::UniqueClientName("xruns").c_str(), JackNoStartServer, &status);
    if (xruns != nullptr && (jack_set_xrun_callback(xruns, CountXrun, nullptr) != 0 || jack_activate(xruns) != 0)) {
        jack_client_close(xruns);
        xruns = nullptr;
    }
    {
        // Every client is there before the port lists are made (they are made once).
        patchloft::test::JackTestReceiver rx(patchloft::test::UniqueClientName("road"));
        bcsim::SimulatedController unit;
        unit.SetFaults({.delay = 1ms});
        patchloft::test::JackSimulator simulator("bcsim", {&unit});
        auto backend = mmsys::CreateJackBackend();
        if (!backend) {
            std::printf("the JACK backend did not find the server\n");
            return 1;
        }
        mmsys::SetBackends({backend});
        const int port = Find(*MidiOutput(), rx.PortName());
        const int unitOut = Find(*MidiOutput(), simulator.OutputPort());
        const int unitIn = Find(*MidiInput(), simulator.InputPort());
        if (port < 0 || unitOut < 0 || unitIn < 0) {
            std::printf("the bench's ports are not listed\n");
            return 1;
        }
        std::printf("%-22s %-28s %10s %10s %8s %12s\n", "server", "send", "total ms", "floor ms", "ratio",
                    "gap-floor us");
        MidiOutput()->Open(port);
        for (const size_t size : {size_t{40}, size_t{3000}}) {
            TMemoryStream file;
            const int count = size == 40 ? 200 : 20;
            for (int i = 0; i < count; ++i)
                AddMessage(file, size, i);
            const std::vector<size_t> sizes(static_cast<size_t>(count), size);
            Paced(server, size == 40 ? "200 x 40 B" : "20 x 3,000 B", port, rx, file, sizes, {}, rounds);
        }
        {
            TMemoryStream file;
            std::vector<size_t> sizes;
            AddBclLines(file, sizes, 200, 0);
            Paced(server, "BCL file, 200 lines + store", port, rx, file, sizes,
                  bcl::StoreSequence(5, bcl::Controller::BCR2000), rounds);
        }
        MidiOutput()->Close(port);

        MidiOutput()->Open(unitOut);
        {
            controller::MessageInbox inbox;
            controller::ControllerInput listening(unitIn, inbox);
            Handshake(server, unitOut, inbox, simulator, 1e6 * period / rate, rounds);
            listening.Close();
        }
        MidiOutput()->Close(unitOut);
        support::FreePortLists();
        mmsys::SetBackends({});
    }
    Ports(server);
    if (xruns != nullptr) {
        std::printf("%-22s the server's xruns during the run: %d\n", server.c_str(), gXruns.load());
        jack_deactivate(xruns);
        jack_client_close(xruns);
    }
    return gFailed ? 1 : 0;
}

// Runs this program once per server, each with its own libjack, and gathers the rows.
int Driver(const char* self, int rounds, bool portsOnly)
{
    struct Server {
        const char* name;
        std::vector<std::string> prefix;
    };
    const std::vector<Server> servers = {
        {"jackd2, 256", {}},
        {"PipeWire, 1024", {"pw-jack"}},
        {"PipeWire, 256", {"pw-jack", "-p", "256"}},
    };
    std::vector<std::string> rows;
    int result = 0;
    for (const auto& s : servers) {
        std::string command;
        for (const auto& p : s.prefix)
            command += p + " ";
        command += std::string("'") + self + "' --one '" + s.name + "' " + std::to_string(rounds) +
                   (portsOnly ? " --ports" : "") + " 2>&1";
        std::printf("== %s\n", s.name);
        std::fflush(stdout);
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr) {
            result = 1;
            continue;
        }
        std::array<char, 512> line{};
        while (std::fgets(line.data(), static_cast<int>(line.size()), out) != nullptr) {
            if (std::strncmp(line.data(), "ROW|", 4) == 0)
                rows.emplace_back(line.data() + 4);
            else
                std::fputs(line.data(), stdout);
        }
        if (pclose(out) != 0)
            result = 1;
    }
    if (portsOnly)
        std::printf("\nAll servers (the median of 40 runs each)\n");
    else
        std::printf("\nAll servers (median of %d rounds; gap-floor: the smallest over all rounds, us, from the frames\n"
                    "and in brackets from the receiver's JACK times)\n",
                    rounds);
    std::printf("| server | send | total ms | floor ms | ratio | gap-floor us |\n|---|---|---:|---:|---:|---:|\n");
    for (const auto& row : rows) {
        std::string r = row;
        if (!r.empty() && r.back() == '\n')
            r.pop_back();
        std::string cells;
        size_t at = 0;
        for (size_t bar; (bar = r.find('|', at)) != std::string::npos; at = bar + 1)
            cells += "| " + r.substr(at, bar - at) + " ";
        cells += "| " + r.substr(at) + " |";
        std::printf("%s\n", cells.c_str());
    }
    std::printf("goals: every paced send at most 1.005 of its floor, gap-floor never negative, ports at most 1.1 x "
                "jack_lsp\n");
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool portsOnly = argc > 1 && std::strcmp(argv[argc - 1], "--ports") == 0;
    if (portsOnly)
        --argc;
    if (argc > 2 && std::strcmp(argv[1], "--one") == 0)
        return One(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3, portsOnly);
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    return Driver(self, argc > 1 ? std::max(1, std::atoi(argv[1])) : 3, portsOnly);
}

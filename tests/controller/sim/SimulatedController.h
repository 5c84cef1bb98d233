// A simulated BCR-2000/BCF-2000 for the tests: it answers as a unit does (every BCL line
// addressed to it with its index and a code, the identity request with its identity, the data
// request with a preset as BCL lines), with faults to set. The unit itself knows no port: a
// Simulator (below) runs it on a port of some MIDI system, on a thread of its own that sends
// each answer when it is due.
#pragma once

#include "BcMessage.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bcsim {

using controller::Bytes;

// A .syx file of BCL lines to any device and model, indexes from 0.
Bytes BclFile(const std::vector<std::string>& lines);

struct Faults {
    std::optional<int> errorAt{};      // a line with this index is answered with errorCode
    int errorCode = 11;
    bool silent = false;               // no answers at all
    std::chrono::milliseconds delay{0};  // each answer this long after its line arrived
    std::set<int> lostAt{};            // the answers to lines with these indexes are lost
    int stopBackupAfter = -1;          // a backup stops after this many lines (-1: whole)
    int dataRequestsAnswered = -1;     // data requests after this many are not answered (-1: all)
    std::set<int> gapInPresets{};      // these presets (1..32) are sent without their line 2
    // Every answer comes again this long after it, as over a second route to the same input.
    std::optional<std::chrono::milliseconds> doubledAfter{};
};

class SimulatedController {
public:
    // Device 0..15 (shown as 1..16); model kModelBcr2000 or kModelBcf2000.
    explicit SimulatedController(uint8_t model = controller::kModelBcr2000, uint8_t device = 0);

    // The faults from now on (any thread: the unit answers on the simulator's).
    void SetFaults(const Faults& faults);
    std::chrono::milliseconds AnswerDelay() const;
    std::optional<std::chrono::milliseconds> DoubledAfter() const;
    std::string identity;  // "BCR2000 1.10" or "BCF2000 1.10"; set it before the unit runs

    // What the unit sends back for one whole message it received, in order (most give nothing).
    std::vector<Bytes> Receive(const Bytes& message);

    // A preset's lines, "$rev ..." first and "$end" last; presets start as small setups of their
    // own, the current setup as preset 1. A block sent to the unit without errors becomes its
    // current setup; "$store $NN" in it stores it into preset NN.
    std::vector<std::string> Preset(int preset) const;
    std::vector<std::string> Current() const;
    // The BCL lines received so far, in order (addressed to it or not), with their index.
    std::vector<std::pair<int, std::string>> Received() const;

private:
    std::vector<Bytes> Lines(const std::vector<std::string>& lines) const;
    int Code(int index, const std::string& text);

    uint8_t FModel;
    uint8_t FDevice;
    mutable std::mutex FMutex;
    Faults FFaults;
    std::map<int, std::vector<std::string>> FPresets;
    std::vector<std::string> FCurrent;
    std::vector<std::string> FBlock;
    bool FBlockClean = true;
    std::optional<int> FStoreInto;
    int FNext = 0;  // the index the next line should have
    int FDataRequests = 0;  // data requests received
    std::vector<std::pair<int, std::string>> FReceived;
};

// Runs units on one connection: every whole message that arrives goes to each unit, and what
// they answer goes out through `emit`, each when due, from a thread of its own.
class Simulator {
public:
    using Emit = std::function<void(const Bytes& message)>;
    explicit Simulator(std::vector<SimulatedController*> units);
    ~Simulator();  // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void Start(Emit emit);
    void Stop();
    // Any thread: SysEx pieces as a port hands them over (joined here into messages).
    void Arrive(const uint8_t* bytes, size_t size);
    // Each answer with the time it began to go out (for order checks).
    struct Sent {
        Bytes bytes;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Sent> Emitted() const;
    // When each whole message arrived.
    std::vector<Sent> Arrived() const;

private:
    void Run();

    std::vector<SimulatedController*> FUnits;
    Emit FEmit;
    mutable std::mutex FMutex;
    std::condition_variable FWake;
    std::multimap<std::chrono::steady_clock::time_point, Bytes> FDue;
    std::chrono::steady_clock::time_point FLastDue{};
    std::vector<Sent> FEmitted;
    std::vector<Sent> FArrived;
    Bytes FCurrent;
    bool FQuit = false;
    std::thread FThread;
};

}  // namespace bcsim

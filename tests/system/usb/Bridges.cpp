/*
 * Brings up one of two JACK servers that expose ALSA sequencer ports, and tells clients how to
 * reach it and recognise its ports. Start makes a private runtime folder, builds the server's
 * environment from it and launches the programs, which FPrograms keeps in starting order. Stop
 * ends them in reverse and deletes the folder. ClientEnvironment depends on that folder for
 * PipeWire, so it is of use only between Start and Stop.
 */
#include "Bridges.h"

#include "PipeWireConfig.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace patchloft::test {
namespace {

namespace fs = std::filesystem;

// The name of the guest's jackd: no other server runs there, but every client names it, so none
// looks for another.
const char* const kServer = "patchloft-bridges";

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // Tries each directory between colons; min turns a missing colon into the end of the text.
    // With "/usr/bin:/bin" the pieces are 0 to 8 and 9 to 13, then from is 14, past the size of
    // 13, and the loop ends.
    for (size_t from = 0; from <= dirs.size();) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        if (access((dirs.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size check must come first: the subtraction would wrap round for a shorter text and
    // compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string BridgeName(BridgeKind kind) { return kind == BridgeKind::A2jmidid ? "a2jmidid" : "PipeWire"; }

Bridge::Bridge(BridgeKind kind) : FKind(kind) {}

Bridge::~Bridge() { Stop(); }

std::string Bridge::Unavailable() const
{
    const std::vector<std::string> programs =
        FKind == BridgeKind::A2jmidid ? std::vector<std::string>{"jackd", "jack_wait", "a2jmidid"}
                                      : std::vector<std::string>{"pipewire"};
    for (const std::string& program : programs)
        if (!OnPath(program))
            return program + " is not installed (scripts/setup.sh installs it)";
    if (FKind == BridgeKind::PipeWire && !fs::exists(fs::path(PATCHLOFT_PIPEWIRE_JACK_DIR) / "libjack.so.0"))
        return "PipeWire's libjack is not installed (pipewire-jack)";
    return "";
}

std::map<std::string, std::string> Bridge::ServerEnvironment() const
{
    // a2jmidid keeps its log and settings under HOME.
    if (FKind == BridgeKind::A2jmidid)
        return {{"HOME", FRuntime}, {"JACK_DEFAULT_SERVER", kServer}, {"JACK_NO_START_SERVER", "1"}};
    return {{"HOME", FRuntime}, {"XDG_RUNTIME_DIR", FRuntime}, {"PIPEWIRE_REMOTE", ""}, {"LD_LIBRARY_PATH", ""}};
}

std::map<std::string, std::string> Bridge::ClientEnvironment() const
{
    if (FKind == BridgeKind::A2jmidid)
        return {{"JACK_DEFAULT_SERVER", kServer}, {"JACK_NO_START_SERVER", "1"}};
    // LD_LIBRARY_PATH makes the loader pick PipeWire's libjack for a client linked against the
    // ordinary one, and XDG_RUNTIME_DIR leads it to the socket of this server.
    return {{"XDG_RUNTIME_DIR", FRuntime},
            {"PIPEWIRE_REMOTE", ""},
            {"JACK_DEFAULT_SERVER", ""},
            {"JACK_NO_START_SERVER", "1"},
            {"LD_LIBRARY_PATH", PATCHLOFT_PIPEWIRE_JACK_DIR}};
}

testing::AssertionResult Bridge::Start()
{
    std::string folder = "/run/patchloft-bridge-XXXXXX";
    // mkdtemp writes the chosen name into the string itself. FRuntime is set only after it
    // succeeds, so Stop has nothing to delete otherwise.
    if (mkdtemp(folder.data()) == nullptr)
        return testing::AssertionFailure() << "cannot make a runtime folder in /run";
    FRuntime = folder;
    const auto env = ServerEnvironment();
    try {
        if (FKind == BridgeKind::A2jmidid) {
            FPrograms.push_back(std::make_unique<BackgroundProgram>(
                std::vector<std::string>{"jackd", "-S", "-n", kServer, "-d", "dummy", "-r", "48000", "-p", "256"}, env,
                FRuntime + "/jackd.log"));
            // a2jmidid is a client of jackd, so the server must answer before it starts. The outer
            // limit of 40 s lies above jack_wait's own 30 s, which lets jack_wait give up by
            // itself first.
            if (RunProgram({"jack_wait", "-s", kServer, "-w", "-t", "30"}, env, FRuntime + "/jack_wait.log",
                           std::chrono::seconds(40)) != 0)
                return testing::AssertionFailure() << "jackd did not answer within 30 s\n" << Log();
            FPrograms.push_back(std::make_unique<BackgroundProgram>(
                std::vector<std::string>{"a2jmidid", "-j", kServer, "-e"}, env, FRuntime + "/a2jmidid.log"));
        } else {
            const std::string config = FRuntime + "/pipewire.conf";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before pipewire reads it.
            std::ofstream(config) << PipeWireConfig(1024, true);
            FPrograms.push_back(std::make_unique<BackgroundProgram>(std::vector<std::string>{"pipewire", "-c", config},
                                                                    env, FRuntime + "/pipewire.log"));
        }
    } catch (const std::exception& e) {
        // Programs already started stay in FPrograms, so Log can quote them here; Stop or the
        // destructor ends them.
        return testing::AssertionFailure() << e.what() << "\n" << Log();
    }
    // Success means the programs were launched, not that the units' ports are listed yet; a caller
    // has to wait for those.
    return testing::AssertionSuccess();
}

void Bridge::Stop()
{
    // Last started, first stopped, so a2jmidid goes before its server. The folder is removed only
    // afterwards, as it holds the running programs' files. Log is empty from then on, and a second
    // Stop does nothing.
    while (!FPrograms.empty()) {
        FPrograms.back()->Stop();
        FPrograms.pop_back();
    }
    if (!FRuntime.empty()) {
        std::error_code ignored;
        fs::remove_all(FRuntime, ignored);
        FRuntime.clear();
    }
}

bool Bridge::IsOutputOf(const std::string& fullName, const std::string& client, const std::string& port) const
{
    // Only the two ends are compared, as the number in brackets is not known here: client "Synth"
    // and port "MIDI 1" match "a2j:Synth [20] (playback): MIDI 1".
    if (FKind == BridgeKind::A2jmidid)
        return fullName.rfind("a2j:" + client + " [", 0) == 0 && EndsWith(fullName, "] (playback): " + port);
    // The middle part is the card's long name, not the sequencer client's, so client is not
    // compared for PipeWire.
    return fullName.rfind("Midi-Bridge:", 0) == 0 && EndsWith(fullName, ":(playback_0) " + port);
}

std::string Bridge::Log() const
{
    std::string log;
    for (const auto& program : FPrograms)
        log += program->Log() + "\n";
    return log;
}

}  // namespace patchloft::test

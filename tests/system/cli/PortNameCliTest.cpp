// Long port names with UTF-8 and control characters, as a JACK client of the test's own
// registers them, listed and chosen by the real program.
#include "CliProcess.h"
#include "JackFixtures.h"
#include "JackOpenLock.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

using testing::HasSubstr;

namespace patchloft::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A client with two MIDI inputs of the given names; counts the events each receives.
class TwoPortClient {
public:
    TwoPortClient(const std::string& clientName, const std::string& first, const std::string& second)
    {
        jack_status_t status{};
        {
            mmsys::JackOpenLock lock;
            FClient = jack_client_open(clientName.c_str(),
                                       static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
        }
        if (FClient == nullptr)
            throw std::runtime_error("the test's client could not be opened");
        const std::string names[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            FPorts[i] = jack_port_register(FClient, names[i].c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            if (FPorts[i] == nullptr)
                throw std::runtime_error("JACK refused the port \"" + names[i] + "\"");
            FFull[i] = jack_port_name(FPorts[i]);
        }
        jack_set_process_callback(FClient, &Process, this);
        if (jack_activate(FClient) != 0)
            throw std::runtime_error("JACK refused to activate the test's client");
    }
    ~TwoPortClient()
    {
        if (FClient != nullptr)
            jack_client_close(FClient);
    }
    TwoPortClient(const TwoPortClient&) = delete;
    TwoPortClient& operator=(const TwoPortClient&) = delete;

    const std::string& FullName(int i) const { return FFull[i]; }
    size_t Events(int i) const { return FEvents[i].load(); }
    bool WaitFor(int i, size_t events, std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Events(i) < events && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Events(i) >= events;
    }

private:
    // Real-time clean: reads the event count of each port, nothing else.
    static int Process(jack_nframes_t nframes, void* arg)
    {
        auto* self = static_cast<TwoPortClient*>(arg);
        for (int i = 0; i < 2; ++i)
            self->FEvents[i] += jack_midi_get_event_count(jack_port_get_buffer(self->FPorts[i], nframes));
        return 0;
    }

    jack_client_t* FClient = nullptr;
    jack_port_t* FPorts[2] = {nullptr, nullptr};
    std::string FFull[2];
    std::atomic<size_t> FEvents[2] = {0, 0};
};

class PortNameCliTest : public JackTest {
protected:
    std::map<std::string, std::string> Env() const { return {{"XDG_RUNTIME_DIR", runtime.string()}}; }
    void SetUp() override
    {
        JackTest::SetUp();
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }
    support::TempDir dir{"patchloft-cli-names"};
    const std::filesystem::path runtime = dir.Path() / "run";
};

// Two ports whose full names (about 240 bytes: UTF-8, a tab) differ only in the middle.
// They were listed cut inside a character, with the tab breaking the INDEX TAB NAME lines,
// and neither full name was taken by --port.
TEST_F(PortNameCliTest, LongNamesAreListedWholeCharactersEscapedDistinctAndTakenInFull)
{
    const std::string client = UniqueClientName("n\xC3\xA4me");  // "näme-<pid>-<n>"
    std::string middle;
    for (int i = 0; i < 21; ++i)
        middle += "\xC3\xA9\xE2\x82\xAC";  // "é€"
    const std::string head = "B\xC3\xBChne links ";
    // JACK keeps full names of up to 255 bytes: these are about 240, and kept whole.
    TwoPortClient ports(client, head + middle + "1" + middle + " \tEnde", head + middle + "2" + middle + " \tEnde");
    ASSERT_GT(ports.FullName(0).size(), 230u);
    ASSERT_EQ(ports.FullName(1).substr(ports.FullName(1).size() - 6), " \tEnde");

    const CliResult listed = RunCli({"ports"}, Env());
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::vector<std::pair<std::string, std::string>> ours;  // the listed name, the full name
    std::set<std::string> all;
    for (const auto& line : Lines(listed.out)) {
        EXPECT_THAT(line, testing::MatchesRegex("[0-9]+\t[^\t]*(\t[^\t]*)?")) << "the index, the name, the full name";
        const size_t tab = line.find('\t') + 1;
        const size_t fullTab = line.find('\t', tab);
        const std::string name = line.substr(tab, fullTab == std::string::npos ? std::string::npos : fullTab - tab);
        EXPECT_TRUE(all.insert(name).second) << "listed twice: " << name;
        if (name.rfind(client + ":", 0) == 0)
            ours.push_back({name, fullTab == std::string::npos ? "" : line.substr(fullTab + 1)});
    }
    ASSERT_EQ(ours.size(), 2u) << listed.out;
    // Beside each, its full name, the tab in it shown as \t too.
    std::set<std::string> fullNames;
    for (int i = 0; i < 2; ++i) {
        const std::string& full = ports.FullName(i);
        fullNames.insert(full.substr(0, full.size() - 5) + "\\t" + full.substr(full.size() - 4));
    }
    for (const auto& [name, full] : ours) {
        EXPECT_TRUE(support::ValidUtf8(name)) << name;
        EXPECT_THAT(name, HasSubstr(" \\tEnde")) << "the tab shown as \\t";
        EXPECT_EQ(fullNames.erase(full), 1u) << "the full name beside " << name << ": " << full;
    }

    Bytes file;
    for (int i = 0; i < 4; ++i) {
        const Bytes m = support::SysEx(20, static_cast<uint8_t>(i));
        file.insert(file.end(), m.begin(), m.end());
    }
    const std::string path = dir.Write("four.syx", file);
    for (int i = 0; i < 2; ++i) {
        const CliResult full = RunCli({"send", "--port", ports.FullName(i), path}, Env());
        EXPECT_EQ(full.code, 0) << full.err;
        EXPECT_TRUE(ports.WaitFor(i, 4, std::chrono::seconds(5))) << "port " << i;
    }
    // The name as `ports` shows it works as well (the second, numbered one).
    const CliResult shown = RunCli({"send", "--port", ours[1].first, path}, Env());
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_TRUE(ports.WaitFor(1, 8, std::chrono::seconds(5)));
    EXPECT_EQ(ports.Events(0), 4u);
}

}  // namespace
}  // namespace patchloft::test

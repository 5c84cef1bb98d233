// One Patchloft at a time on a port, the window against the terminal program: the window (on
// the offscreen platform, in this process) and patchloft-cli (a child process) on a real JACK
// server (whose name keeps their locks apart from other tests').
#include "AppTestSupport.h"

#include "CliProcess.h"
#include "PortLocks.h"
#include "TestSupport.h"
#include "WindowOverJack.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using patchloft::test::CliProcess;
using patchloft::test::CliResult;
using patchloft::test::RunCli;

class AppPortLock : public WindowOverJack {
protected:
    int PortIndex(const std::string& name) const
    {
        return static_cast<int>(fMidi->rgMidiOut->Items().indexOf(QString::fromStdString(name)));
    }

    // This test's own folder, removed after it.
    support::TempDir temp {"patchloft-app-lock"};
    const fs::path dir = temp.Path();
};

// The window holds the port it has selected: the terminal program cannot send to it meanwhile,
// and can once the window has chosen another.
TEST_F(AppPortLock, TheWindowsPortIsNotTheTerminalProgramsMeanwhile)
{
    patchloft::test::JackTestReceiver rx(patchloft::test::UniqueClientName("applock"));
    patchloft::test::JackTestReceiver other(patchloft::test::UniqueClientName("appother"));
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    const int port = PortIndex(rx.PortName());
    const int otherPort = PortIndex(other.PortName());
    ASSERT_GE(port, 0);
    ASSERT_GE(otherPort, 0);
    {
        ModalAnswerer answers;
        ClickItem(fMidi->rgMidiOut, port);
        EXPECT_TRUE(answers.Boxes().empty());
    }
    ASSERT_EQ(fMidi->OutputIndex(), port);

    const CliResult held = RunCli({"send", "--port", rx.PortName(), "--preset", "1", "--controller", "bcr"});
    EXPECT_EQ(held.code, 1);
    EXPECT_EQ(held.err, "patchloft-cli: " + rx.PortName() + " is in use by " + program_invocation_short_name +
                            " (pid " + std::to_string(getpid()) + ")\n");

    {
        ModalAnswerer answers;
        ClickItem(fMidi->rgMidiOut, otherPort);
        EXPECT_TRUE(answers.Boxes().empty());
    }
    const CliResult free = RunCli({"send", "--port", rx.PortName(), "--preset", "1", "--controller", "bcr"});
    EXPECT_EQ(free.code, 0) << free.err;
    EXPECT_TRUE(rx.WaitFor(3, 5s));
}

// A port the terminal program is sending to cannot be opened in the window: the box says who
// has it, and no port is open afterwards.
TEST_F(AppPortLock, ThePortOfASendInTheTerminalIsNotTheWindows)
{
    patchloft::test::JackTestReceiver rx(patchloft::test::UniqueClientName("applock"));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 150; ++i) {
        const auto m = support::SysEx(24, static_cast<uint8_t>(i));
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    const auto file = dir / "long.syx";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CliProcess sending({"send", "--port", rx.PortName(), file.string()});
    const std::string holder = support::WaitForPortLockHolder(rx.PortName(), 10s);
    ASSERT_THAT(holder, testing::MatchesRegex("patchloft-cli \\(pid [0-9]+\\)"));

    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    const int port = PortIndex(rx.PortName());
    ASSERT_GE(port, 0);
    std::vector<apptest::SeenBox> boxes;
    {
        ModalAnswerer answers;
        ClickItem(fMidi->rgMidiOut, port);
        boxes = answers.Boxes();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text.toStdString(), HasSubstr(rx.PortName() + " is in use by " + holder));
    EXPECT_EQ(fMidi->OutputIndex(), NoOutput);

    const CliResult sent = sending.Wait(30s);
    EXPECT_EQ(sent.code, 0) << sent.err;
}

}  // namespace

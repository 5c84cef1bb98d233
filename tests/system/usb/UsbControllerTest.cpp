// The real patchloft-cli with the simulated controller on USB: a USB MIDI gadget named "BCR2000"
// in the test kernel, taken by the USB audio class driver as a real unit is. Its one sequencer
// port "BCR2000 MIDI 1" is output and input at once; the unit answers on the gadget's end.
#include "BcMessage.h"
#include "CliProcess.h"
#include "DeviceEnd.h"
#include "MmSystem.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "PortLists.h"
#include "SendFile.h"
#include "SendWatch.h"
#include "StringList.h"
#include "ServicePorts.h"
#include "TestSupport.h"
#include "UsbUnit.h"
#include "VerifyScenario.h"
#include "backends/alsa/AlsaBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <memory>

using testing::HasSubstr;
using testing::Not;
using namespace controller;
using namespace std::chrono_literals;

namespace patchloft::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'USB'", "$encoder 1",
                                      "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};

class UsbControllerTest : public testing::Test {
protected:
    void SetUp() override { EnsurePlugged(); }

    // The unit (and others on the same cable) answering at the gadget's end.
    void Answer(std::vector<bcsim::SimulatedController*> units)
    {
        ASSERT_TRUE(Gadget().Plugged());
        device = std::make_unique<DeviceEnd>(Gadget().DeviceSide(), std::move(units));
    }
    // Until the program listens on the unit's port: it has subscribed to it, and then a moment
    // for it to start its input (what comes before that is not for it; the emulated guest's
    // CPU was seen to take more than 100 ms for that).
    static bool WaitSubscribed()
    {
        const auto until = Clock::now() + 10s;
        while (ReadersOf(kUsbProduct) == 0) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(500ms);
        return true;
    }
    // The command on --port BCR2000: the name the unit's port is found by.
    static CliResult Talk(const std::string& command, std::vector<std::string> rest = {})
    {
        std::vector<std::string> args{command, "--port", kUsbProduct};
        args.insert(args.end(), rest.begin(), rest.end());
        return RunCli(args);
    }

    support::TempDir dir{"patchloft-usb"};
    bcsim::SimulatedController unit;
    std::unique_ptr<DeviceEnd> device;
};

// Output and input on one port of one client: listed once each way, found by the product's
// name, paired with itself (by the window too), and identify needs no --input.
TEST_F(UsbControllerTest, OnePortBothWaysIsOneUnit)
{
    Answer({&unit});
    const std::string port = Gadget().PortName();
    for (const bool input : {false, true}) {
        SCOPED_TRACE(input ? "inputs" : "outputs");
        const CliResult list = RunCli(input ? std::vector<std::string>{"ports", "--input"} : std::vector<std::string>{"ports"});
        EXPECT_EQ(list.code, 0) << list.err;
        int shown = 0;
        for (const std::string& line : Lines(list.out))
            shown += line.find(port) != std::string::npos ? 1 : 0;
        EXPECT_EQ(shown, 1) << list.out;
    }

    // The window's ear on the unit (SendWatch, which pairs as patchloft-cli does) listens on the
    // port itself and hears every line of a Send answered.
    auto backend = mmsys::CreateAlsaBackend();
    ASSERT_NE(backend, nullptr);
    mmsys::SetBackends({backend});
    support::FreePortLists();
    std::vector<std::string> inputs;
    for (int i = 0; i < MidiInput()->FDevices->Count(); ++i)
        inputs.push_back(MidiInput()->FDevices->Strings(i));
    int output = -1;
    for (int i = 0; i < MidiOutput()->FDevices->Count(); ++i)
        if (MidiOutput()->FDevices->Strings(i) == port)
            output = i;
    ASSERT_GE(output, 0) << port << " is not listed";
    MidiOutput()->Open(output);
    {
        SendWatch watch(port, inputs);
        ASSERT_TRUE(watch.Listening()) << "no input pairs with " << port;
        EXPECT_EQ(inputs[static_cast<size_t>(*watch.InputPort())], port);
        const Bytes bytes = bcsim::BclFile(kSetup);
        TMemoryStream file;
        TMemoryStream packet;
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        file.SetPosition(0);
        loader::SendFile(file, packet, output, {}, watch.Hooks());
        const VerifyReport report = watch.Finish();
        EXPECT_TRUE(report.Clean());
        EXPECT_EQ(report.answered, 7);
    }
    MidiOutput()->Close(output);
    support::FreePortLists();
    mmsys::SetBackends({});

    const CliResult identify = Talk("identify", {"--timeout", "1"});
    EXPECT_EQ(identify.code, 0) << identify.err;
    EXPECT_EQ(identify.out, "BCR-2000\tdevice 1\tBCR2000 1.10\n");
}

TEST_F(UsbControllerTest, IdentifyTwoUnitsAndNone)
{
    bcsim::SimulatedController bcf(kModelBcf2000, 1);
    Answer({&unit, &bcf});
    const CliResult two = Talk("identify");
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(two.out, "BCR-2000\tdevice 1\tBCR2000 1.10\nBCF-2000\tdevice 2\tBCF2000 1.10\n");

    device.reset();
    Answer({});  // a device that answers nothing
    const CliResult none = Talk("identify", {"--timeout", "0.3"});
    EXPECT_EQ(none.code, 1);
    EXPECT_THAT(none.err, HasSubstr("no controller answered on " + Gadget().PortName() + " within 0.3 s"));
}

TEST_F(UsbControllerTest, VerifyCleanAndWithAnErrorLine)
{
    Answer({&unit});
    VerifyCleanThenWithAnErrorAndALostLine(kUsbProduct, unit, dir.Write("setup.syx", bcsim::BclFile(kSetup)), kSetup);
}

// Each line goes once the one before is answered (how soon after: handshake_road measures it).
TEST_F(UsbControllerTest, HandshakeIsPacedByTheAnswers)
{
    unit.SetFaults({.delay = 1ms});
    Answer({&unit});
    const CliResult run =
        Talk("send", {"--handshake", "--preset", "9", "--controller", "bcr", dir.Write("s.syx", bcsim::BclFile(kSetup))});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "BCL lines sent: 10, answered: 10, with errors: 0\n");
    EXPECT_EQ(unit.Preset(9), kSetup);
    const auto arrived = device->Sim().Arrived();
    const auto answers = device->Sim().Emitted();
    ASSERT_EQ(arrived.size(), 10U);
    ASSERT_EQ(answers.size(), 10U);
    for (size_t i = 1; i < arrived.size(); ++i)
        EXPECT_GT(arrived[i].at, answers[i - 1].at) << "line " << i;
}

TEST_F(UsbControllerTest, BackupSendsBackClean)
{
    Answer({&unit});
    const auto path = dir.Path() / "preset12.syx";
    const CliResult backup = Talk("backup", {"--preset", "12", path.string()});
    EXPECT_EQ(backup.code, 0) << backup.err;
    EXPECT_EQ(support::TempDir::Read(path), bcsim::BclFile(unit.Preset(12)));
    const CliResult back = Talk("send", {"--handshake", path.string()});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "BCL lines sent: 14, answered: 14, with errors: 0\n");
    EXPECT_EQ(unit.Current(), unit.Preset(12));
}

TEST_F(UsbControllerTest, ReceiveWritesWhatTheUnitSends)
{
    Answer({});
    const auto path = dir.Path() / "got.syx";
    CliProcess process({"receive", "--port", kUsbProduct, "--timeout", "1", path.string()});
    ASSERT_TRUE(WaitSubscribed()) << "the program did not listen";
    const Bytes small = support::SysEx(10, 1);
    const Bytes large = support::SysEx(5000, 2);
    ASSERT_TRUE(device->Write(small));
    ASSERT_TRUE(device->Write({0x90, 0x3C, 0x64}));  // a note is no SysEx: not written
    ASSERT_TRUE(device->Write(large));
    const CliResult run = process.Wait(30s);
    EXPECT_EQ(run.code, 0) << run.err << SoundCardState();
    Bytes both = small;
    both.insert(both.end(), large.begin(), large.end());
    EXPECT_TRUE(support::TempDir::Read(path) == both) << "the file differs from what the unit sent\n" << SoundCardState();
    EXPECT_THAT(run.out, HasSubstr("Received 2 messages (5010 bytes) from "));
}

// The cable pulled out in the middle: the command ends soon with the cause and exit status 1,
// and says nothing was stored; receive keeps only the whole messages that came before.
TEST_F(UsbControllerTest, UnpluggedInTheMiddleOfASend)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    // 40 messages of 500 bytes: some 7 s on the cable, pulled out after the first 2000 bytes.
    Bytes file;
    for (int i = 0; i < 40; ++i) {
        const Bytes m = support::SysEx(500, static_cast<uint8_t>(i));
        file.insert(file.end(), m.begin(), m.end());
    }
    const std::string path = dir.Write("long.syx", file);
    const std::vector<Case> cases = {
        {"a plain send", {}},
        {"a send that stores", {"--preset", "3", "--controller", "bcr"}},
        {"a handshake", {"--handshake"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnsurePlugged();
        Answer({&unit});
        std::vector<std::string> args{"send", "--port", kUsbProduct};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        CliProcess process(args);
        ASSERT_TRUE(device->WaitFor(2000, 20s)) << "the send did not begin";
        Gadget().Unplug();
        const auto pulled = Clock::now();
        const CliResult run = process.Wait(20s);
        EXPECT_LT(Clock::now() - pulled, 10s) << "it did not end soon after the unit had gone";
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr("the port \"" + Gadget().PortName() + "\" (")) << "the error names the port";
        EXPECT_THAT(run.err, HasSubstr(" has gone"));
        EXPECT_THAT(run.out + run.err, Not(HasSubstr("stored"))) << "no store is claimed";
        EXPECT_LT(device->Bytes().size(), file.size()) << "the send went on after the unit had gone";
        // The gadget's card went with the unplug: its reader stops there instead of polling a dead device.
        EXPECT_TRUE(device->Reader().WaitGone(5s)) << "the device end still reads the unplugged gadget";
        device.reset();
    }
}

TEST_F(UsbControllerTest, UnpluggedInTheMiddleOfAReceive)
{
    Answer({});
    const auto path = dir.Path() / "got.syx";
    CliProcess process({"receive", "--port", kUsbProduct, "--timeout", "0", path.string()});
    ASSERT_TRUE(WaitSubscribed()) << "the program did not listen";
    const Bytes whole = support::SysEx(300, 3);
    ASSERT_TRUE(device->Write(whole));
    ASSERT_TRUE(process.WaitForOutputLines(1, 10s)) << "the message is shown as it comes\n" << SoundCardState();
    ASSERT_TRUE(device->Write({0xF0, 0x11, 0x22, 0x33}));  // no F7: open when the unit goes
    std::this_thread::sleep_for(200ms);
    Gadget().Unplug();
    const auto pulled = Clock::now();
    const CliResult run = process.Wait(20s);
    EXPECT_LT(Clock::now() - pulled, 10s) << "it did not end soon after the unit had gone";
    EXPECT_EQ(run.code, 1) << "-1: it did not end\n" << run.out << run.err;
    EXPECT_EQ(support::TempDir::Read(path), whole) << "what came before is on disk, the broken one is not";
    EXPECT_THAT(run.err, HasSubstr("receiving from " + Gadget().PortName() + " failed: "));
    EXPECT_THAT(run.err, HasSubstr(" has gone"));
    EXPECT_THAT(run.out, HasSubstr("Received 1 message (300 bytes) from "));
}

}  // namespace
}  // namespace patchloft::test

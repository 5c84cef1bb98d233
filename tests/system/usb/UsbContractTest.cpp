// The contract of every MIDI system (MidiContract.h) on a unit on USB: the ALSA sequencer of the
// test kernel, the USB audio class driver and a USB MIDI gadget, whose device end reads what the
// port sends and writes what the port receives. One port of one client is both ways.
#include "DeviceEnd.h"
#include "MidiContract.h"
#include "UsbUnit.h"
#include "backends/alsa/AlsaBackend.h"

#include <memory>

namespace patchloft::test {

struct UsbWorld {
    void SetUp()
    {
        EnsurePlugged();
        if (testing::Test::HasFatalFailure())
            return;
        backend = mmsys::CreateAlsaBackend();
        ASSERT_NE(backend, nullptr) << "the ALSA sequencer does not answer";
        mmsys::SetBackends({backend});
        device = std::make_unique<DeviceEnd>(Gadget().DeviceSide());
    }
    void TearDown()
    {
        mmsys::SetBackends({});
        backend.reset();
        device.reset();
    }
    std::string ReceiverPort() const { return Gadget().PortName(); }
    std::vector<uint8_t> Received() const { return device->Bytes(); }
    bool WaitReceived(size_t count, std::chrono::milliseconds timeout) const { return device->WaitFor(count, timeout); }
    std::string SenderPort() const { return Gadget().PortName(); }
    void Send(const std::vector<uint8_t>& message) { EXPECT_TRUE(device->Write(message)) << "the device end could not write"; }

    std::shared_ptr<mmsys::Backend> backend;
    std::unique_ptr<DeviceEnd> device;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Usb, MidiContract, UsbWorld);

// Longer than every buffer on the way (the gadget's requests, the host driver's, the
// sequencer's chunks): it still arrives whole, at the cable's pace.
class UsbLongSysExTest : public testing::Test {
protected:
    void SetUp() override { world.SetUp(); }
    void TearDown() override { world.TearDown(); }
    UsbWorld world;
};

TEST_F(UsbLongSysExTest, SeventyThousandBytesArriveWhole)
{
    ASSERT_NE(world.device, nullptr);
    const auto index = ListedOutput(world.ReceiverPort());
    ASSERT_TRUE(index.has_value()) << world.ReceiverPort() << " is not listed";
    mmsys::HMIDIOUT h = nullptr;
    ASSERT_EQ(mmsys::midiOutOpen(&h, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    contract::Bytes message = support::SysEx(70000, 7);
    const mmsys::MMRESULT r = SendLong(h, message);
    EXPECT_EQ(r, mmsys::MMSYSERR_NOERROR) << support::TextOf(r);
    ASSERT_TRUE(world.WaitReceived(message.size(), 10s)) << world.Received().size() << " bytes";
    EXPECT_TRUE(world.Received() == message) << "the bytes arrived changed";
    EXPECT_EQ(mmsys::midiOutClose(h), mmsys::MMSYSERR_NOERROR);
}

}  // namespace patchloft::test

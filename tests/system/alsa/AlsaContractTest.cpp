// The contract of every MIDI system (MidiContract.h) on the real ALSA sequencer, inside the
// test kernel: output to a VirMIDI port read at its raw device, input from a sequencer client
// of the test's own.
#include "AlsaFixtures.h"
#include "MidiContract.h"
#include "backends/alsa/AlsaBackend.h"

#include <memory>

namespace patchloft::test {

struct AlsaWorld {
    void SetUp()
    {
        backend = mmsys::CreateAlsaBackend();
        ASSERT_NE(backend, nullptr) << "the ALSA sequencer does not answer";
        mmsys::SetBackends({backend});
        reader = std::make_unique<RawMidiReader>(RawHwNameOf("VirMIDI 0-0"));
        peer = std::make_unique<PeerClient>("Patchloft contract sender", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    }
    void TearDown()
    {
        mmsys::SetBackends({});
        backend.reset();
        peer.reset();
        reader.reset();
    }
    std::string ReceiverPort() const { return "VirMIDI 0-0"; }
    std::vector<uint8_t> Received() const { return reader->Bytes(); }
    bool WaitReceived(size_t count, std::chrono::milliseconds timeout) const { return reader->WaitFor(count, timeout); }
    std::string SenderPort() const { return peer->PortName(); }
    void Send(const std::vector<uint8_t>& message)
    {
        const int r = message[0] == 0xF0 ? peer->SendSysEx(message, 256) : peer->SendShort(message);
        EXPECT_GE(r, 0) << "the peer could not send";
    }

    std::shared_ptr<mmsys::Backend> backend;
    std::unique_ptr<RawMidiReader> reader;
    std::unique_ptr<PeerClient> peer;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Alsa, MidiContract, AlsaWorld);

}  // namespace patchloft::test

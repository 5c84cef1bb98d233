// The contract of every MIDI system (MidiContract.h) on a real JACK server of the test's own:
// jackd2, or PipeWire under label pipewire.
#include "JackBackend.h"
#include "JackFixtures.h"
#include "MidiContract.h"

#include <memory>
#include <thread>

namespace patchloft::test {

// Puts one backend and two JACK test clients on the same server, in the shape the typed contract
// suite takes as its parameter. The server has to run before the backend and the clients are made,
// and TearDown releases it after they are gone. What reaches rx is read back as one run of bytes,
// so message borders don't count there, while tx plays the outside sender.
struct JackWorld {
    void SetUp()
    {
        if (!ServerInstalled())
            GTEST_SKIP() << ServerProgram() << " is not installed";
        ASSERT_TRUE(server.Start());
        backend = mmsys::CreateJackBackend();
        ASSERT_NE(backend, nullptr) << "the JACK backend did not find the server:\n" << server.Output();
        mmsys::SetBackends({backend});
        rx = std::make_unique<JackTestReceiver>(UniqueClientName("contract-rx"));
        tx = std::make_unique<JackTestSender>(UniqueClientName("contract-tx"));
    }
    void TearDown()
    {
        // A skip or a failed ASSERT leaves SetUp early, so the pointers may still be null here;
        // reset() allows that.
        mmsys::SetBackends({});
        backend.reset();
        rx.reset();
        tx.reset();
        server.Release();
    }
    std::string ReceiverPort() const { return rx->PortName(); }
    // The receiver's whole messages, joined.
    std::vector<uint8_t> Received() const
    {
        std::vector<uint8_t> bytes;
        for (const auto& m : rx->Messages())
            bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
        return bytes;
    }
    bool WaitReceived(size_t count, std::chrono::milliseconds timeout) const
    {
        // The receiver counts messages, not bytes: look again after each one.
        const auto until = std::chrono::steady_clock::now() + timeout;
        // The bytes are checked before the time left, so what arrives during the last wait still
        // counts.
        for (size_t messages = 1; Received().size() < count; ++messages) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // With 3 messages held and too few bytes, wait for a 4th.
            messages = std::max(messages, rx->Messages().size() + 1);
            rx->WaitFor(messages, left);
        }
        return true;
    }
    std::string SenderPort() const { return tx->PortName(); }
    void Send(const std::vector<uint8_t>& message) { tx->Send(message); }

    // Declared first, so destroyed last.
    JackServer server;
    std::shared_ptr<mmsys::Backend> backend;
    std::unique_ptr<JackTestReceiver> rx;
    std::unique_ptr<JackTestSender> tx;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Jack, MidiContract, JackWorld);

}  // namespace patchloft::test

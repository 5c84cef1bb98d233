// The JACK fixtures themselves, sender to receiver through a real server: what the other
// system tests rely on when they read what arrived.
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace patchloft::test;
using namespace std::chrono_literals;

namespace {

class JackFixtures : public JackTest {};

TEST_F(JackFixtures, SenderPiecesAreJoinedByTheReceiverInOrder)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    JackTestSender tx(UniqueClientName("tx"), 100);
    tx.ConnectTo(rx.PortName());
    EXPECT_EQ(JackConnections(tx.PortName()), std::vector<std::string>{rx.PortName()});

    const std::vector<std::vector<uint8_t>> sent = {{0x90, 0x3C, 0x64}, support::SysEx(10), support::SysEx(1000, 3), {0xC0, 0x05}, support::SysEx(250, 9)};
    for (const auto& m : sent)
        tx.Send(m);
    ASSERT_TRUE(tx.WaitSent(5s));
    ASSERT_TRUE(rx.WaitFor(sent.size(), 5s)) << rx.Messages().size() << " messages, " << rx.Events().size()
                                             << " events, " << rx.Lost() << " lost";
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].bytes, sent[i]) << "message " << i;
        EXPECT_TRUE(got[i].complete);
    }
    EXPECT_EQ(got[2].pieces, 10u);
    EXPECT_GT(got[2].endUs, got[2].startUs);  // one piece per cycle
    EXPECT_EQ(rx.Lost(), 0u);
}

TEST_F(JackFixtures, ReceiverMarksACutOffSysEx)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    JackTestSender tx(UniqueClientName("tx"));
    tx.ConnectTo(rx.PortName());
    tx.Send({0xF0, 0x01, 0x02});  // no F7: cut off by the next F0
    tx.Send(support::SysEx(5));
    ASSERT_TRUE(rx.WaitFor(2, 5s));
    const auto got = rx.Messages();
    EXPECT_FALSE(got[0].complete);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0xF0, 0x01, 0x02}));
    EXPECT_TRUE(got[1].complete);
    EXPECT_EQ(got[1].bytes, support::SysEx(5));
}

TEST_F(JackFixtures, ClosedClientsPortIsGone)
{
    JackTestReceiver rx(UniqueClientName("rx"));
    JackTestSender tx(UniqueClientName("tx"));
    tx.ConnectTo(rx.PortName());
    rx.Close();
    EXPECT_TRUE(JackConnections(tx.PortName()).empty());
    EXPECT_THROW(tx.ConnectTo(rx.PortName()), std::runtime_error);
}

}  // namespace

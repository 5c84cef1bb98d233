// The SysEx inbox on its own: how pieces become whole messages, what is left out and counted,
// and the limits that keep it from growing without end.
#include "SysExInbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Pushes pieces of bytes into a TSysExInbox and checks which whole messages Take hands out and
// what the counters say about the rest. A Case is one row of the table: its pieces go in order
// into a fresh inbox, and a count left out is expected to be 0. The later tests take up dropping,
// filtering, the bound on waiting bytes, and the descriptor with its failure text.
struct Case {
    const char* what;
    std::vector<Bytes> pieces;
    std::vector<Bytes> messages;  // what Take gives
    unsigned broken = 0;
    unsigned tooLong = 0;
    size_t unfinished = 0;
};

// Leaves out the arrival times so that messages compare as plain bytes. Take empties the inbox, so
// a second call gives only what came in between.
std::vector<Bytes> Taken(TSysExInbox& inbox)
{
    std::vector<Bytes> out;
    for (auto& m : inbox.Take())
        out.push_back(m.bytes);
    return out;
}

TEST(SysExInboxTest, PiecesBecomeWholeMessagesAndTheRestIsCounted)
{
    const Bytes a{0xF0, 0x01, 0xF7};
    const Bytes b{0xF0, 0x02, 0x03, 0xF7};
    // With the limit of 16, F0 and one of these make 13 bytes and still fit; the second makes 25.
    // The whole run counts as one message too long, and the next F0 starts afresh.
    const Bytes longOne(12, 0x44);  // no F0, no F7: the middle of a long message
    Bytes exact(16, 0x11);           // the longest kept
    exact.front() = 0xF0;
    exact.back() = 0xF7;
    // Broken counts messages, not bytes: the three stray bytes 05 06 F7 add 1. Unfinished is in
    // bytes: after F0 02 | 03 F7 F0 01 the second message has 2 waiting.
    const std::vector<Case> cases = {
        {"one piece a message", {a, b}, {a, b}},
        {"a message in pieces", {{0xF0, 0x02}, {0x03}, {0xF7}}, {b}},
        {"cut by the next F0", {{0xF0, 0x09, 0x09}, a}, {a}, 1},
        {"bytes without an F0 before them", {{0x05, 0x06, 0xF7}, a}, {a}, 1},
        {"two messages in one piece", {{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7}}, {a, b}},
        {"the end of one and the head of the next in one piece", {{0xF0, 0x02}, {0x03, 0xF7, 0xF0, 0x01}}, {b}, 0, 0, 2},
        {"still without its F7", {a, {0xF0, 0x07, 0x08}}, {a}, 0, 0, 3},
        {"too long, then the next arrives", {{0xF0}, longOne, longOne, {0xF7}, a}, {a}, 0, 1},
        {"just as long as kept", {exact}, {exact}},
        {"nothing", {{}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSysExInbox inbox({.maxMessage = 16});
        for (const auto& piece : c.pieces)
            inbox.Push(piece.data(), piece.size());
        EXPECT_EQ(Taken(inbox), c.messages);
        EXPECT_EQ(inbox.Broken(), c.broken);
        EXPECT_EQ(inbox.TooLong(), c.tooLong);
        EXPECT_EQ(inbox.Unfinished(), c.unfinished);
        EXPECT_TRUE(Taken(inbox).empty()) << "taken once";
    }
}

TEST(SysExInboxTest, ADroppedMessageIsLeftOutAndCountedOnce)
{
    const Bytes a{0xF0, 0x01, 0xF7};
    TSysExInbox inbox;
    inbox.Push(a.data(), 2);  // its head came; the port dropped the rest as broken
    // Throws away the two bytes already held and counts one broken message, so the next F0 is not
    // counted as cutting anything.
    inbox.Drop();
    inbox.Push(a.data(), a.size());
    // Nothing is in progress here, yet the drop still counts, which makes 2. The whole message
    // pushed before it stays.
    inbox.Drop();             // one the port had whole in its buffer
    EXPECT_EQ(Taken(inbox), std::vector<Bytes>{a});
    EXPECT_EQ(inbox.Broken(), 2u);
    EXPECT_EQ(inbox.Unfinished(), 0u);
}

TEST(SysExInboxTest, TheFilterKeepsSomeAndCountsTheOthers)
{
    const Bytes kept{0xF0, 0x00, 0x20, 0x32, 0xF7};
    const Bytes other{0xF0, 0x7E, 0x7F, 0xF7};
    // The filter is given the message with its F0, so m[1] is the first byte after it; the size
    // test comes first to keep that index valid.
    TSysExInbox inbox({}, [](const Bytes& m) { return m.size() > 2 && m[1] == 0x00; });
    for (const auto* m : {&other, &kept, &other})
        inbox.Push(m->data(), m->size());
    EXPECT_EQ(Taken(inbox), std::vector<Bytes>{kept});
    EXPECT_EQ(inbox.Ignored(), 2u);
}

// What waits to be taken is bounded: a message past the bound is left out and said so.
TEST(SysExInboxTest, PastTheBytesWaitingAMessageIsLeftOutAndOverflowIsKnown)
{
    Bytes m(6, 0x10);
    m.front() = 0xF0;
    m.back() = 0xF7;
    // Two messages of 6 bytes fill the 12 exactly and are kept; a third would make 18 and is left
    // out.
    TSysExInbox inbox({.maxMessage = 16, .maxWaiting = 12});
    inbox.Push(m.data(), m.size());
    inbox.Push(m.data(), m.size());
    EXPECT_FALSE(inbox.Overflowed());
    inbox.Push(m.data(), m.size());
    EXPECT_TRUE(inbox.Overflowed());
    EXPECT_EQ(Taken(inbox).size(), 2u);
    inbox.Push(m.data(), m.size());
    EXPECT_EQ(Taken(inbox).size(), 1u) << "taking makes room again";
}

TEST(SysExInboxTest, ItsDescriptorSaysWhenSomethingCameAndTheFirstFailureIsKept)
{
    const auto readable = [](const TSysExInbox& inbox) {
        pollfd p{inbox.Fd(), POLLIN, 0};
        // A timeout of 0 only asks and never blocks; 1 means the descriptor is readable at this
        // moment.
        return poll(&p, 1, 0) == 1;
    };
    const Bytes head{0xF0, 0x01};
    const Bytes tail{0xF7};
    TSysExInbox inbox;
    EXPECT_FALSE(readable(inbox));
    inbox.Push(head.data(), head.size());
    EXPECT_FALSE(readable(inbox)) << "half a message wakes nobody";
    inbox.Push(tail.data(), tail.size());
    EXPECT_TRUE(readable(inbox));
    const auto taken = inbox.Take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_LE(taken[0].at, TSysExInbox::Clock::now());
    EXPECT_FALSE(readable(inbox));
    EXPECT_FALSE(inbox.Failed());
    inbox.Fail("input overrun");
    inbox.Fail("later");
    // A failure wakes the reader as a message does, even with nothing to take; without that, a
    // waiting thread would not learn that the input ended.
    EXPECT_TRUE(readable(inbox));
    EXPECT_TRUE(inbox.Failed());
    EXPECT_EQ(inbox.FailText(), "input overrun");
}

}  // namespace

// How the JACK input side cuts received events into short messages, SysEx chunks and errors.
#include "JackEventParser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds raw event bytes to the parser and compares the sink's log of calls, in order, with the
// expected one. A table covers the cutting rules, with one parser kept through all events of a
// case, since an open SysEx lives on from event to event while running status does not. A second
// test covers Reset in the middle of a SysEx.
struct Case {
    const char* what;
    // Where the events split matters: 90 3C 64 3E 64 in one event gives two notes, but with 3E 64
    // in an event of its own only the first.
    std::vector<std::vector<uint8_t>> events;
    // S is a short message, X a piece of SysEx, E an error, with the bytes in hex; an empty list
    // means the input is dropped silently.
    std::vector<std::string> calls;
};

TEST(JackEventParser, CutsEventsIntoMessages)
{
    const std::vector<Case> cases = {
        {"note on", {{0x90, 0x3C, 0x64}}, {"S 90 3C 64"}},
        {"two messages in one event", {{0xC0, 0x05, 0x80, 0x3C, 0x00}}, {"S C0 05", "S 80 3C 00"}},
        {"running status", {{0x90, 0x3C, 0x64, 0x3E, 0x64}}, {"S 90 3C 64", "S 90 3E 64"}},
        {"one-byte messages", {{0xF8}, {0xF6}}, {"S F8", "S F6"}},
        {"a short message cut off by its event's end", {{0x90, 0x3C}, {0x80, 0x3C, 0x00}}, {"S 80 3C 00"}},
        {"data without a status", {{0x3C, 0x64}}, {}},
        {"whole SysEx", {{0xF0, 0x01, 0x02, 0xF7}}, {"X F0 01 02 F7"}},
        {"SysEx over three events", {{0xF0, 0x01}, {0x02, 0x03}, {0x04, 0xF7}}, {"X F0 01", "X 02 03", "X 04 F7"}},
        {"real-time byte inside a SysEx", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {"X F0 01", "S F8", "X 02 F7"}},
        {"SysEx cut off by the next one", {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}}, {"X F0 01", "E", "X F0 02 F7"}},
        {"SysEx cut off by a status byte", {{0xF0, 0x01, 0x90, 0x3C, 0x64}}, {"X F0 01", "E", "S 90 3C 64"}},
        {"stray end byte", {{0xF7}, {0x90, 0x3C, 0x64}}, {"S 90 3C 64"}},
        {"SysEx and a message in one event", {{0xF0, 0x7E, 0xF7, 0xB0, 0x07, 0x7F}}, {"X F0 7E F7", "S B0 07 7F"}},
        {"no running status after a SysEx", {{0x90, 0x3C, 0x64, 0xF0, 0xF7, 0x3C, 0x00}}, {"S 90 3C 64", "X F0 F7"}},
        {"no running status from one event to the next", {{0x90, 0x3C, 0x64}, {0x3E, 0x64}}, {"S 90 3C 64"}},
        {"the rest of a SysEx whose start was lost", {{0x90, 0x3C, 0x64}, {0x01, 0x02}, {0x03, 0xF7}}, {"S 90 3C 64"}},
        {"empty event", {{}}, {}},
    };
    for (const auto& c : cases) {
        // New for each case, so a SysEx left open can't leak into the next.
        support::RecordingSink sink;
        mmsys::JackEventParser parser(sink);
        for (const auto& e : c.events)
            parser.Event(e.data(), e.size());
        EXPECT_EQ(sink.Calls(), c.calls) << c.what;
    }
}

TEST(JackEventParser, ResetForgetsASysExInProgressWithoutAnError)
{
    support::RecordingSink sink;
    mmsys::JackEventParser parser(sink);
    const uint8_t start[] = {0xF0, 0x01};
    const uint8_t next[] = {0xF0, 0x02, 0xF7};
    // Without an F7 the piece is still passed on at once, and the SysEx stays open.
    parser.Event(start, sizeof start);
    EXPECT_TRUE(parser.InSysEx());
    parser.Reset();
    EXPECT_FALSE(parser.InSysEx());
    parser.Event(next, sizeof next);
    // No E between the two: without the Reset, the second F0 would report the first SysEx as cut
    // off, as in the table above.
    EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"X F0 01", "X F0 02 F7"}));
}

}  // namespace

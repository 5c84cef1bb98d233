// The outcome line's text for each way a Send can end.
#include "SendOutcome.h"

#include <gtest/gtest.h>

namespace {

// The cases build on this: a send of a file to the port with the given count, while the fields not
// set here keep their defaults, so each case spells out just what differs.
TSendOutcome FileTo(const std::string& port, int messages)
{
    TSendOutcome o;
    o.port = port;
    o.sentFile = true;
    o.messages = messages;
    return o;
}

}  // namespace

TEST(SendOutcomeTest, OneLineForEachWayASendEnds)
{
    struct Case {
        const char* what;
        TSendOutcome outcome;
        std::string text;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, TSendOutcome o, std::string text) { cases.push_back({what, std::move(o), std::move(text)}); };

    // refused, partial and silent below are copies of this one, so a field changed here changes
    // their expected texts too.
    auto clean = FileTo("BCR2000 MIDI 1", 63);
    clean.heard = true, clean.lines = 63, clean.answered = 63, clean.preset = 5, clean.stored = true;
    add("clean, stored", clean, "63 messages sent to BCR2000 MIDI 1; the controller took all 63 lines; stored in preset 5");

    // All 63 lines stay answered; the 2 errors alone turn the wording from "took all" to "reported
    // errors in 2 of 63 lines".
    auto refused = clean;
    refused.errors = 2, refused.stored = false;
    add("errors, not stored", refused,
        "63 messages sent to BCR2000 MIDI 1; the controller reported errors in 2 of 63 lines; preset 5 not stored");

    auto partial = clean;
    partial.answered = 60, partial.stored = false;
    add("answers lost", partial, "63 messages sent to BCR2000 MIDI 1; the controller answered 60 of 63 lines; preset 5 not stored");

    // stored stays true from clean, so with no answer at all the line still ends in "stored in
    // preset 5".
    auto silent = clean;
    silent.answered = 0;
    add("no cable back", silent, "63 messages sent to BCR2000 MIDI 1; no answer from the controller; stored in preset 5");

    auto unheard = FileTo("Synth", 1);
    add("one message, no input pairs, no preset", unheard, "1 message sent to Synth");

    // With sentFile false the line opens with "Store messages" in place of a count, and
    // storeErrors weakens "stored" to "may not be stored".
    auto storeOnly = FileTo("BCR2000 MIDI 1", 0);
    storeOnly.sentFile = false, storeOnly.preset = 32, storeOnly.stored = true, storeOnly.storeErrors = true;
    add("the store messages alone, with errors", storeOnly,
        "Store messages sent to BCR2000 MIDI 1; preset 32 may not be stored: the controller reported errors in the "
        "store messages");

    auto cancelled = FileTo("Synth", 40);
    cancelled.cancelled = true, cancelled.preset = 9;
    add("cancelled", cancelled, "Send cancelled: 40 messages sent to Synth; preset 9 not stored");

    auto failed = FileTo("Synth", 1);
    failed.failure = "The port is gone", failed.preset = 2;
    add("failed", failed, "Send to Synth failed after 1 message: The port is gone; preset 2 not stored");

    // A count of 1 gives "1 byte", as it gives "1 message" above.
    auto cut = FileTo("Synth", 3);
    cut.trailingBytes = 1;
    add("cut short", cut, "3 messages sent to Synth; 1 byte after the last F7 not sent");

    for (const Case& c : cases)
        EXPECT_EQ(SendOutcomeText(c.outcome), c.text) << c.what;
}

// Whether a store may follow the answers to a file's BCL lines, under both rules for a line
// without an answer, and the texts that say why not.
#include "StoreDecision.h"

#include <gtest/gtest.h>

using namespace controller;

namespace {

// A report of `sent` lines "L0", "L1", ...: `codes` gives each line's answer, -1 for none.
VerifyReport Report(const std::vector<int>& codes)
{
    // All lines are entered as sent before the first answer is added, so each answer finds its
    // line by index.
    AnswerLedger ledger;
    for (size_t i = 0; i < codes.size(); ++i)
        ledger.AddSent({static_cast<int>(i), "L" + std::to_string(i), 0, kModelBcr2000});
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] >= 0)
            ledger.AddMessage(*ParseBcMessage(FrameLineAnswer(0, kModelBcr2000, static_cast<int>(i), codes[i])));
    return ledger.Report();
}

}  // namespace

// The two rules part in one row only, the one with no answer at all: AllOrNone takes full silence
// as no obstacle, AreErrors refuses it. An empty report passes both.
TEST(StoreDecision, ErrorsAlwaysAndUnansweredLinesByTheRule)
{
    struct Case {
        const char* what;
        std::vector<int> codes;
        bool storeEveryLine;  // UnansweredLines::AreErrors
        bool storeAllOrNone;  // UnansweredLines::AllOrNone
    };
    const std::vector<Case> cases{
        {"all clean", {0, 0, 0}, true, true},
        {"no lines", {}, true, true},
        {"an error", {0, 13, 0}, false, false},
        {"no answer at all", {-1, -1, -1}, false, true},
        {"some answers lost", {0, -1, 0}, false, false},
        {"only the last answered", {-1, -1, 0}, false, false},
        {"an error and a lost answer", {11, -1, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VerifyReport report = Report(c.codes);
        EXPECT_EQ(DecideStore(report, UnansweredLines::AreErrors).store, c.storeEveryLine);
        EXPECT_EQ(DecideStore(report, UnansweredLines::AllOrNone).store, c.storeAllOrNone);
    }
}

TEST(StoreDecision, TheReasonsNameEachLineAndCode)
{
    const auto decision = DecideStore(Report({0, 13, -1, 99}), UnansweredLines::AllOrNone);
    EXPECT_EQ(RefusalSummary(decision),
              "the controller reported errors in 2 of 4 BCL lines; the controller answered 3 of 4 BCL lines");
    // Errors come first and unanswered lines after them, so the order is 1, 3, 2 and not that of
    // the file.
    EXPECT_EQ(RefusalReasons(decision, 10),
              (std::vector<std::string>{"BCL line 1 \"L1\": 13 invalid command", "BCL line 3 \"L3\": code 99 (unknown)",
                                        "BCL line 2 \"L2\": no answer"}));
    // The limit counts reasons, not the closing line: one of three is shown and the other two are
    // summed up.
    EXPECT_EQ(RefusalReasons(decision, 1), (std::vector<std::string>{"BCL line 1 \"L1\": 13 invalid command",
                                                                     "... and 2 more"}));
    // The noun follows the total, hence "line" for 1 of 1.
    EXPECT_EQ(RefusalSummary(DecideStore(Report({4}), UnansweredLines::AreErrors)),
              "the controller reported errors in 1 of 1 BCL line");
}

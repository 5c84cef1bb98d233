// Whether the store sequence may follow a file whose BCL lines the unit has answered: a store
// overwrites one of the unit's 32 presets, so it follows only a file the unit took whole.
#pragma once

#include "AnswerLedger.h"

#include <string>
#include <vector>

namespace controller {

// What a line without an answer counts as.
enum class UnansweredLines {
    // Every line must be answered (a send that checks each line: --verify, --handshake).
    AreErrors,
    // A unit that answered no line at all has no return path (no cable back): that is no
    // error. A unit that answered some lines but not others lost answers, or lines: an error.
    AllOrNone,
};

struct StoreDecision {
    bool store = true;
    int sent = 0;                      // BCL lines of the file
    std::vector<LineError> errors;     // lines answered with a code other than 0, in order
    std::vector<SentLine> unanswered;  // lines without an answer that count against the store
};

// The decision for the report of the file's lines (the store sequence not sent yet).
StoreDecision DecideStore(const VerifyReport& fileReport, UnansweredLines rule);

// One line for each reason, in the order sent, errors before lines without an answer:
// `BCL line 3 "$encoder 1": 13 invalid command`, `BCL line 5 "  .mode 1dot": no answer`;
// at most `most`, then "... and 4 more". A line of the BCL text `textFile` says where it is
// there: `BCL line 3 "$encoder 1" (line 12 of setup.txt): 13 invalid command`.
std::vector<std::string> RefusalReasons(const StoreDecision& decision, size_t most, const std::string& textFile = {});

// What went wrong, in a few words: "the controller reported errors in 2 of 7 BCL lines",
// "the controller answered 5 of 7 BCL lines", or both joined by "; ".
std::string RefusalSummary(const StoreDecision& decision);

}  // namespace controller

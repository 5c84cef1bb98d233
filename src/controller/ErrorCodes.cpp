/*
 * Turns a unit's numeric answer code into words by using it as an index into one fixed table, with
 * both functions relying on the same range check.
 */
#include "ErrorCodes.h"

#include <array>

namespace controller {

namespace {

// An entry's position is its code, so reordering or inserting entries would give codes the wrong
// text: index 13 is "invalid command".
constexpr std::array<const char*, 24> kMeanings{
    "no error",
    "unknown token (after $ or .)",
    "data without a token",
    "argument missing",
    "wrong device",
    "wrong revision",
    "missing revision (no $rev line first)",
    "internal error",
    "mode missing",
    "bad item index",
    "not a number",
    "value out of range",
    "invalid argument",
    "invalid command",
    "wrong number of arguments",
    "too much data",
    "already defined",
    "preset missing",
    "preset too complex",
    "wrong preset",
    "preset too new",
    "preset check",
    "sequence error (message index not one more than the last)",
    "wrong context",
};

}  // namespace

std::optional<std::string> ErrorMeaning(int code)
{
    // Code 24 is the first past the end.
    if (code < 0 || static_cast<size_t>(code) >= kMeanings.size())
        return std::nullopt;
    return kMeanings[static_cast<size_t>(code)];
}

std::string ErrorDescription(int code)
{
    if (const auto meaning = ErrorMeaning(code))
        return std::to_string(code) + " " + *meaning;
    return "code " + std::to_string(code) + " (unknown)";
}

}  // namespace controller

// The error codes a unit answers a BCL line with (0: no error). A unit shows a code on its
// display as "Er 22".
#pragma once

#include <optional>
#include <string>

namespace controller {

// The meaning of `code` ("sequence error (message index not one more than the last)"), or
// nothing for a code outside the known table (0..23).
std::optional<std::string> ErrorMeaning(int code);

// How a code is shown to the user: "22 sequence error (...)" for a known code,
// "code 99 (unknown)" for another.
std::string ErrorDescription(int code);

}  // namespace controller

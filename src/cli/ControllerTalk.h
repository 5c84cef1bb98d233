// What the commands that talk with a controller (identify, send --verify, backup) share: the
// input port its answers come on, waiting that Ctrl-C ends, and the report of a checked send.
#pragma once

#include "AnswerLedger.h"

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

namespace cli {

// The input port of the answers for output port `output` (its index): the one `wanted` (--input)
// names, by the rules of --port; else the one PairedInput finds by the ports' full names. Raises
// "No input port pairs with output port <full name>; give --input PORT (the input ports: 0 A,
// 1 B)" when it finds none.
int ChooseControllerInput(int output, const std::optional<std::string>& wanted);

// A controller::Waiter: WaitReadable that gives false once Ctrl-C came.
// " (listening on <input port>)" for a text about no answer, when the input was chosen apart
// from the output (`chosen`); else "".
std::string ListenedOn(int inputPort, bool chosen);

bool WaitOrInterrupt(int fd, std::chrono::milliseconds timeout);

// "1 s", "0.5 s", "2.25 s".
std::string Seconds(std::chrono::milliseconds duration);

// Writes the report of a checked send to `out`: "BCL lines sent: N, answered: A, with errors: E",
// then a line for each error (index, line, code and meaning) and for each line without an answer.
// Gives true when it is clean. A line from a BCL text also names its line there: "(line 7 of
// `textFile`)".
bool PrintVerifyReport(std::ostream& out, const controller::VerifyReport& report, const std::string& textFile = {});

}  // namespace cli

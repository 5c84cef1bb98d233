/*
 * Finds the input port a controller answers on, waits for those answers in a way Ctrl-C can end,
 * and prints the outcome of a checked send. A command such as identify picks the input first,
 * passes WaitOrInterrupt to the exchange as its waiter, and words a silent result with ListenedOn
 * and Seconds.
 */
#include "ControllerTalk.h"

#include "ErrorCodes.h"
#include "Exception.h"
#include "Interrupt.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "PortMatch.h"
#include "PortPairing.h"

#include <cstdio>
#include <numeric>
#include <ostream>

namespace cli {

int ChooseControllerInput(int output, const std::optional<std::string>& wanted)
{
    TMidiInput& input = *MidiInput();
    if (wanted)
        return ChoosePort(input, wanted, "input");
    const std::string outputName = MidiOutput()->SystemName(output);
    if (const auto paired = controller::PairedInput(outputName, input.SystemNames()))
        return *paired;
    const auto names = PortNames(input);
    std::vector<int> all(names.size());
    // Fills the list with 0, 1, 2 and so on, so that the error names every input port and not a
    // selection.
    std::iota(all.begin(), all.end(), 0);
    throw Exception("No input port pairs with output port " + ShownPortName(outputName) +
                    "; give --input PORT (the input ports: " + ListOfPorts(names, all) + ")");
}

std::string ListenedOn(int inputPort, bool chosen)
{
    return chosen ? " (listening on " + ShownPortName(MidiInput()->Name(inputPort)) + ")" : std::string();
}

bool WaitOrInterrupt(int fd, std::chrono::milliseconds timeout)
{
    // A Ctrl-C from before the call ends the wait without touching fd.
    if (Interrupted())
        return false;
    // A timeout alone still gives true. The second look at the flag catches a Ctrl-C that came
    // just as data or the timeout ended the wait.
    return WaitReadable(fd, timeout) != WaitResult::Interrupted && !Interrupted();
}

std::string Seconds(std::chrono::milliseconds duration)
{
    char text[32];
    // %g drops trailing zeros, so 1500 ms gives "1.5 s" and 3000 ms gives "3 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

bool PrintVerifyReport(std::ostream& out, const controller::VerifyReport& report)
{
    const auto where = [](const controller::SentLine& line) { return controller::TextLineText(line, {}); };
    out << "BCL lines sent: " << report.sent << ", answered: " << report.answered
        << ", with errors: " << report.withErrors << '\n';
    for (const auto& error : report.errors)
        out << "error at BCL line " << error.line.index << " \"" << ShownText(error.line.text) << "\"" << where(error.line)
            << ": " << controller::ErrorDescription(error.code) << '\n';
    for (const auto& foreign : report.foreign)
        out << ShownText(controller::ForeignAnswerText(foreign)) << '\n';
    if (!report.inputError.empty())
        out << "no more answers could come: " << ShownText(report.inputError) << '\n';
    constexpr size_t kShown = 10;
    // With 13 unanswered lines, ten are printed and the line after the loop counts the other 3.
    for (size_t i = 0; i < report.unanswered.size() && i < kShown; ++i)
        out << "no answer to BCL line " << report.unanswered[i].index << " \"" << ShownText(report.unanswered[i].text) << "\""
            << where(report.unanswered[i]) << '\n';
    if (report.unanswered.size() > kShown)
        out << "... and " << report.unanswered.size() - kShown << " more lines without an answer\n";
    out << std::flush;
    return report.Clean();
}

}  // namespace cli

// Talking with a BCR-2000/BCF-2000 over an output port and the input port its answers come
// on: asking who is there, sending with every BCL line's answer checked (and, with the
// handshake, waited for), and fetching a preset as BCL lines. Only the identity request, BCL
// lines and the data request are ever sent: never a firmware command.
#pragma once

#include "AnswerLedger.h"
#include "BcMessage.h"
#include "ControllerInput.h"
#include "Sending.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace controller {

// Raised inside a send when the waiter was stopped (Ctrl-C) while the send waited for an answer.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};

// What Identify found: one entry per unit (device and model), in the order they answered.
struct IdentifyResult {
    std::vector<Identity> units;
    bool stopped = false;
};

// Sends the identity request to every device and model on `output` (open) and gathers the
// identities arriving in `inbox` for `timeout`. The sending goes through `hooks` (the port
// layer by default); a send error raises.
IdentifyResult Identify(int output, MessageInbox& inbox, std::chrono::milliseconds timeout, const Waiter& wait,
                        const loader::SendHooks& hooks = {});

// What Backup received.
struct BackupResult {
    std::vector<BclLine> lines;  // the unit's lines in order, "$end" included when it came
    bool complete = false;       // "$end" came, with every index from 0 in order
    bool stopped = false;
    std::optional<int> gapAt;    // the position where an index was not one more than the last
};

// Sends the data request for `preset` (1..32; none: the current setup) to every device and
// model on `output` (open), then records the BCL lines of the first unit that sends any, until
// "$end", or until `timeout` passes without a line. Lines of other units are ignored, and so is
// a line that repeats one already recorded (its index and text): the copy a second route to the
// same input delivers.
BackupResult Backup(int output, MessageInbox& inbox, std::optional<int> preset, std::chrono::milliseconds timeout,
                    const Waiter& wait, const loader::SendHooks& hooks = {});

// After an answer, before the next request: waits until nothing has come into `inbox` for
// `quiet`, `most` at the most in all, and drops what came meanwhile, so that a copy of the answer
// that a second route delivers late is never taken for the answer to the next request. An input
// that failed ends it at once. False when the wait was stopped.
bool AwaitQuiet(MessageInbox& inbox, std::chrono::milliseconds quiet, std::chrono::milliseconds most,
                const Waiter& wait);

// The lines of a backup as a file `send` sends back: each BCL line framed to any device and
// any model, with its index.
Bytes BackupFile(const std::vector<BclLine>& lines);

// A send whose BCL lines are checked against the unit's answers. Hooks() goes into the
// loader's SendFile and StoreSequence: every message that is a BCL line is noted before it goes
// out. With the handshake, a BCL line goes out at once (without the cable's pace), and a
// message that follows it only once its answer has come: the answers alone pace the lines, and
// the 15 ms pause after a BCL line is left out (other messages keep the pause and the cable's
// pace). A line left without an answer for kAnswerTimeout after it went out (the last one as
// well) raises "The controller did not answer BCL line <index> (<text>) within 1 s", or, when a
// unit of the other model answered it, what that unit said (see ForeignAnswerText); an input
// port that failed meanwhile raises its text at once. A stopped wait raises Stopped.
class CheckedSend {
public:
    static constexpr std::chrono::milliseconds kAnswerTimeout{1000};
    static constexpr std::chrono::milliseconds kGrace{500};

    CheckedSend(MessageInbox& inbox, bool handshake, Waiter wait, loader::SendHooks inner = {});

    loader::SendHooks Hooks();
    // Where the messages about to go out came from: the n-th message sent through Hooks() from
    // now on came from sources[n] (a BCL text's line, or a file; SentLine::textLine and file),
    // and a line left without an answer is named with it too.
    struct Source {
        std::string file;
        int textLine = 0;  // 0: no BCL text's line
    };
    void NameSources(std::vector<Source> sources);

    // After the last message: waits until every line is answered, or until `grace` has passed
    // without an answer since the later of the last line and the last answer; gives the report.
    VerifyReport Finish(std::chrono::milliseconds grace = kGrace);
    bool Stopped() const { return FStopped; }
    const AnswerLedger& Ledger() const { return FLedger; }

private:
    void Send(int port, TMemoryStream& stream);
    void Sleep(std::chrono::milliseconds duration);
    // Takes what came; true when an answer to a line came.
    bool Drain();
    void AwaitPrevious();

    MessageInbox& FInbox;
    bool FHandshake;
    Waiter FWait;
    loader::SendHooks FInner;
    AnswerLedger FLedger;
    bool FLastWasLine = false;
    std::chrono::steady_clock::time_point FLineSent{};     // when the last line had left
    std::chrono::steady_clock::time_point FLastActivity{};  // the later of that and the last answer
    bool FStopped = false;
    std::vector<Source> FSources;
    size_t FMessagesSent = 0;  // since NameSources
};

}  // namespace controller

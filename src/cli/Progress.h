// The progress line of a send on a terminal: messages and bytes sent of the total, the time
// since the start and an estimate of the time left, redrawn in place on one line.
#pragma once

#include "MidiSystem.h"
#include "SendFile.h"

#include <chrono>
#include <iosfwd>
#include <string>

namespace cli {

// How a send is paced: the pause after each message and the bytes a second.
struct ProgressPace {
    std::chrono::milliseconds pause = loader::kMessagePause;
    int bytesPerSecond = kMidiCableBytesPerSecond;
};

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    using Pace = ProgressPace;

    // Draws nothing at all unless `enabled` (standard error is a terminal).
    ProgressLine(std::ostream& err, bool enabled, Pace pace = {});

    // Redraws the line for `progress`.
    void Update(const loader::SendProgress& progress);
    // Removes the line, leaving the cursor at the start of an empty line.
    void Clear();
    // The time since the line was made, at the start of the send.
    Clock::duration Elapsed() const { return Clock::now() - FStart; }

    // The text of the line, without the control characters that redraw it.
    static std::string Text(const loader::SendProgress& progress, Clock::duration elapsed, Pace pace = {});
    // A time left, from what the part already sent took: each message costs its pause and its
    // bytes at the rate, and the rest is assumed to go at the pace seen so far.
    static Clock::duration Remaining(const loader::SendProgress& progress, Clock::duration elapsed, Pace pace = {});

private:
    std::ostream& FErr;
    bool FEnabled;
    Pace FPace;
    bool FDrawn = false;
    Clock::time_point FStart = Clock::now();
};

// "1.2 s", "12 s", "2 min 05 s".
std::string FormatDuration(std::chrono::steady_clock::duration duration);

}  // namespace cli

// What one Send came to, in one line for the window's outcome line: what went where, what the
// controller said to the file's BCL lines, and what became of the preset. Plain C++: the window
// shows the text; tests read it without one.
#pragma once

#include <cstdint>
#include <string>

struct TSendOutcome {
    std::string port;           // the output port's name
    bool sentFile = false;      // the file was sent (else the store messages alone)
    int messages = 0;           // the file's messages sent
    int64_t trailingBytes = 0;  // bytes after the file's last F7, not sent
    // The controller's answers to the file's BCL lines (heard only on an input that pairs).
    bool heard = false;         // an input paired and was listened to
    int lines = 0;              // the file's BCL lines
    int answered = 0;           // of them, answered
    int errors = 0;             // of them, answered with an error
    // The preset: 0 for "None".
    int preset = 0;
    bool stored = false;        // the store messages went out
    bool storeErrors = false;   // the controller reported errors in the store messages
    // A send that did not end as it should.
    bool cancelled = false;
    std::string failure;        // the error that ended it, when one did
};

// "63 messages sent to BCR2000 MIDI 1; the controller took all 63 lines; stored in preset 5".
std::string SendOutcomeText(const TSendOutcome& outcome);

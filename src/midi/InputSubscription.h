// A subscription to one input port: opening the port hands back an owner that delivers what
// the port receives to one handler, and closes the port and ends the delivery when it ends.
// It sits beside the list-wide events of TMidiInput (OnMidiInData, OnSysExData, OnInputError),
// which go on hearing every port as before.
#pragma once

#include "MidiInput.h"

#include <functional>

// What a subscription delivers to, on the MIDI service's input thread; any part may be empty.
// The handlers must not close their own port; an error they raise is caught there and noted
// (TMidiInput::NoteCallbackError), and reaches OnInputError.
struct TInputHandler {
    TOnMidiInData OnMidiInData;   // every short message of the port
    TOnSysExData OnSysExData;     // every handed-back SysEx buffer of the port
    // The port dropped the SysEx it was receiving as broken; its earlier pieces (full buffers)
    // may have been delivered.
    std::function<void(const int aDeviceIndex)> OnSysExDropped;
    TOnInputError OnInputError;   // an error caught on the input thread for this port
};

class TInputSubscription {
public:
    // No subscription.
    TInputSubscription() = default;
    // Opens port `index` of `input` and delivers its input to `handler` until Close or the
    // destructor. Raises the list's out-of-bounds error for a bad index, an error naming the
    // port when another subscription has it, and the service's text when the port does not
    // open (then nothing is left open or subscribed).
    TInputSubscription(TMidiInput& input, int index, TInputHandler handler);
    // Ends the subscription quietly: a failing close is not reported (on the way out of an
    // error, that error is the one to see).
    ~TInputSubscription();
    TInputSubscription(TInputSubscription&& other) noexcept;
    TInputSubscription& operator=(TInputSubscription&& other) noexcept;
    TInputSubscription(const TInputSubscription&) = delete;
    TInputSubscription& operator=(const TInputSubscription&) = delete;

    // Closes the port (what it hands back while closing is still delivered), then ends the
    // delivery; once it returns, the handler is not called again, also when the close raised
    // its text. Nothing when there is no subscription.
    void Close();
    bool Active() const { return FInput != nullptr; }
    int Port() const { return FPort; }

private:
    void End(bool quietly);

    TMidiInput* FInput = nullptr;
    int FPort = -1;
};

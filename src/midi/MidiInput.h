// The MIDI input ports: every short message goes to OnMidiInData, and SysEx bytes, one
// handed-back 2048-byte buffer at a time, go to OnSysExData. Both run on the MIDI service's
// own input thread, inside MidiInCallback. Each port's callback finds its list and index
// through the port's receive record, so any number of lists may be open at once. Beside these
// list-wide events, a port's input also goes to the one handler that subscribed to it
// (TInputSubscription, InputSubscription.h).
#pragma once

#include "MidiDevices.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TMemoryStream;

// A short message: port index, status byte, first and second data byte.
using TOnMidiInData = std::function<void(const int aDeviceIndex, const uint8_t aStatus, const uint8_t aData1,
                                         const uint8_t aData2)>;
// One handed-back SysEx buffer: port index and the port's stream (position 0). The handler
// reads the stream; it neither keeps nor frees it, and the stream is cleared when it returns.
using TOnSysExData = std::function<void(const int aDeviceIndex, TMemoryStream* aStream)>;
// An error caught on the input thread, with its text, once it has been noted.
using TOnInputError = std::function<void(const std::string& aText)>;

// The receive record of one input port (SysExData.h: it holds the MIDI service's buffer header).
class TSysExData;
// A subscriber's handlers (InputSubscription.h), and where a port keeps them.
struct TInputHandler;
struct TInputSlot;

class TMidiInput : public TMidiDevices {
public:
    // Lists the input ports, with a receive record for each; opens none. A port query that
    // fails with a text raises and no list remains.
    TMidiInput();
    // Closes every port that is still open, then frees the records and the name list. Every
    // subscription to its ports has ended before.
    ~TMidiInput() override;

    // Opens the port and starts input: its buffer is prepared and queued. Nothing when open.
    // A failing open leaves the port closed; a failing prepare, add or start leaves it open.
    void Open(int index) override;
    // Stops, resets (the buffer comes back) and closes the port. Nothing when it is not open.
    // What arrived before is handed to the events first; a message still arriving is cut where
    // its buffer came back. A failing step raises and leaves the port open. Not from a handler
    // of the same port: the service refuses to close a port from within its own callback.
    void Close(int index) override;
    const char* ClassName() const override { return "TMidiInput"; }

    // The input ports as the service lists them at one moment: names and full names.
    struct TListing {
        std::vector<std::string> names;
        std::vector<std::string> systemNames;
    };
    // Lists the input ports now, for Relist(listing); a failing port query with a text raises.
    // As TMidiOutput::List: it may run on a thread of its own, and no port of this list is
    // opened from its start until Relist has taken what it gave.
    TListing List();
    // Takes `listing` as the list of input ports, with fresh receive records. Only while no
    // port is open or subscribed: raises "TMidiInput: the ports cannot be listed again while one is open"
    // otherwise, and leaves the list as it was.
    void Relist(TListing listing);
    // Relist(List()): a failing port query raises and leaves the list as it was.
    void Relist();

    // A short message of the port: to OnMidiInData, then to the port's subscriber. Called by
    // MidiInCallback on the input thread.
    void DoMidiInData(const int index, const uint8_t aStatus, const uint8_t aData1, const uint8_t aData2);
    // Handles the port's buffer after the service handed it back: delivers its bytes to
    // OnSysExData and to the port's subscriber, and queues it again (not while the port is
    // being closed). Called by MidiInCallback (SysExData.h) on the input thread.
    void DoSysExData(const int index);
    // After a broken SysEx (MIM_LONGERROR): drops the buffer's bytes, counts the message as
    // dropped, tells the port's subscriber and queues the buffer again, so the next SysEx
    // arrives. Called by MidiInCallback on the input thread.
    void DoSysExError(const int index);
    // How many broken SysEx messages have been dropped so far, on all ports. OnSysExData is not
    // called for one; when earlier pieces of it were delivered (full buffers without F7), the
    // next piece that reaches the handler begins a new message with F0.
    unsigned DroppedSysExCount() const { return FDroppedSysEx; }

    // The text of the last error raised on the input thread (a failing re-queue, a handler that
    // raised, input the MIDI system lost outside a SysEx), or empty; such errors are caught
    // there and written to standard error.
    std::string LastCallbackError() const;
    // How many errors have been caught on the input thread so far.
    unsigned CallbackErrorCount() const;
    // Called by MidiInCallback with an error it caught on port `index` (-1: no port known):
    // kept, and written to standard error unless it repeats the error before it; then
    // OnInputError and the port's subscriber hear of it.
    void NoteCallbackError(const std::string& text, int index = -1);

    // Assign the events while no port is open: the input thread reads them at every message.
    TOnMidiInData OnMidiInData;
    TOnSysExData OnSysExData;
    // Told of every error caught on the input thread, on that thread; it must not raise.
    TOnInputError OnInputError;
    // One record per port, at the port's index.
    std::vector<std::unique_ptr<TSysExData>> FSysExList;

private:
    friend class TInputSubscription;
    // The port's subscriber: one at a time (another one raises, naming the port). Unsubscribe
    // waits for a delivery in progress; after it the handler is not called again.
    void Subscribe(int index, TInputHandler handler);
    void Unsubscribe(int index);
    TInputSlot& Slot(int index);

    void Requeue(const int index);
    // Raises while a port is open or subscribed (see Relist).
    void RefuseWhileOpen() const;

    // Set while Close works on the port: a buffer handed back then is not queued again.
    std::unique_ptr<std::atomic<bool>[]> FClosing;
    std::unique_ptr<TInputSlot[]> FSlots;  // one per port
    std::atomic<unsigned> FDroppedSysEx {0};
    mutable std::mutex FErrorMutex;
    std::string FLastCallbackError;
    unsigned FCallbackErrors = 0;
};

// The process-wide input list, made on the first call; a construction that raised is tried again.
TMidiInput* MidiInput();

// The window's listing of the MIDI ports after they changed, off the GUI thread: the port
// layer's List() of both directions runs on a thread of its own (a JACK server half-way through
// stopping or starting holds it for seconds), and what it found is handed to the GUI thread by a
// queued call, where the window takes it into its lists. The GUI thread never waits for it,
// except in Wait(), which goes on with its events meanwhile.
//
// Until what a listing found has been taken, the port lists must not be used by index (the
// MIDI service opens a port by the index of its latest listing): the window waits for it
// before it opens, closes or sends.
#pragma once

#include "MidiInput.h"
#include "MidiOutput.h"

#include <QEventLoop>
#include <QObject>

#include <exception>
#include <functional>
#include <optional>
#include <thread>

class QWidget;

// What one listing found.
struct TPortLists {
    std::optional<TMidiOutput::TListing> outputs;  // none when listing them raised:
    std::exception_ptr outputError;                 // what it raised
    std::optional<TMidiInput::TListing> inputs;     // none when they could not be listed
};

class TPortRelisting : public QObject {
    Q_OBJECT

public:
    using Take = std::function<void(TPortLists& lists)>;

    // `take` gets what each listing found, on the GUI thread.
    TPortRelisting(QObject* parent, Take take);
    // Waits for a listing under way (its longest wait is one of the MIDI service's, which all
    // have a bound) and drops what it found.
    ~TPortRelisting() override;
    TPortRelisting(const TPortRelisting&) = delete;
    TPortRelisting& operator=(const TPortRelisting&) = delete;

    // Starts a listing; nothing when one is under way.
    void Start();
    // True from Start until what the listing found has been taken.
    bool Running() const { return FWorker.joinable(); }
    // Runs an event loop (repaints, timers, the desktop; no user input to `window`) until the
    // listing under way has been taken; true at once when none is. False when the wait was given
    // up (EndWait, or the program told to quit): the listing may still be under way then.
    bool Wait(QWidget* window);
    // Ends a Wait under way (the window is closing).
    void EndWait();
    bool Waiting() const { return FWaiting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // On the GUI thread, once the worker has handed over what it found.
    void Taken(TPortLists lists);

    Take FTake;
    std::thread FWorker;
    QEventLoop FLoop;
    QWidget* FHeldOff = nullptr;
    bool FWaiting = false;
};

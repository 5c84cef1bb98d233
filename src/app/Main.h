// TfMidi: the main window. Built from Main.ui, whose connections bind each control's event
// to the handler of the same name below. The window reaches MIDI only through MidiOutput()
// and the loader layer: it lists the output ports once, opens the one the user selects,
// loads a .syx file, sends it message by message and can make a BCR-2000/BCF-2000 store it.
//
// Handlers run on the GUI thread; their steps run under Application->Guard, so an error
// ends the handler and is shown by the top-level error display. Only the transmission of a
// Send runs on a worker thread (TSendRunner), holding FLock; whoever uses the port holds FLock.
// The ports are listed again, after they changed, on a thread of their own (TPortRelisting):
// a handler that opens, closes or sends waits for a listing under way first (the window goes
// on painting meanwhile) and goes by what it found.
#pragma once

#include "BcFrame.h"
#include "Sending.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ui {
class TfMidi;
}
class QFileDialog;
class QLabel;
class QTimer;
class TMidiPortWatch;
class TPortRelisting;
struct TPortLists;
class QPushButton;
class TCriticalSection;
class TMemoryStream;
class TRadioGroup;
class TSendRunner;

// FOutputIndex when no output port is open; never handed to the port layer.
constexpr int NoOutput = -2;

class TfMidi : public QWidget {
    Q_OBJECT

public:
    explicit TfMidi(QWidget* owner);
    ~TfMidi() override;

    // The layout's components, in the order of the stored layout.
    TRadioGroup* rgSaveTo;
    QPushButton* bQuit;
    TRadioGroup* rgController;
    QFileDialog* OpenDialog;
    QPushButton* bOpen;
    QLabel* lMessage;
    QLabel* Label1;
    QPushButton* btnSendSysex;
    TRadioGroup* rgMidiOut;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* bAbout;
    // Not of the stored layout: one line in the empty strip under the buttons that tells what
    // the last Send came to, until the next action.
    QLabel* lOutcome;

    // Run by the application right after the constructor: lists the output ports into
    // "Midi Out", makes the lock and the two streams, no port open.
    void FormCreate();
    // Run by the application before the window is destroyed: closes the open port under FLock.
    void FormDestroy();
    // The chosen port's name while it has gone from the lists (empty otherwise).
    const std::string& GoneOutput() const { return FGoneOutput; }

public slots:
    // The ports came or went: they are listed again on a thread of their own (never during a
    // send or a handler that uses the ports: then once it has ended), and "Midi Out" shows them
    // once they have been, the chosen port kept by its name.
    void RelistPorts();
    void btnSendSysExClick();
    void bQuitClick();
    void bOpenClick();
    void rgMidiOutClick();
    void rgSaveToClick();
    void bAboutClick();

public:
    // Loads the file at `path` (absolute) as Open File does once its dialog is accepted: an
    // error is shown in the box and keeps the file loaded before; the next dialog starts there.
    void OpenFile(const QString& path);

public:
    // The window's state (read by tests and tools; written only by the handlers).
    TCriticalSection* Lock() const { return FLock.get(); }
    const std::string& BclLine() const { return FBclLine; }
    TMemoryStream* Packet() const { return FPacket.get(); }
    TMemoryStream* SysExFile() const { return FSysExFile.get(); }
    int OutputIndex() const { return FOutputIndex; }
    int MessageIndex() const { return FMessageIndex; }
    // The send under way, else null.
    TSendRunner* Sending() const { return FSending; }
    // True while the ports are being listed again.
    bool Relisting() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The first showing keeps the window on its screen (OnScreen).
    void showEvent(QShowEvent* event) override;

private:
    void CreateState();
    // Hears of the ports' changes from now on (after the lists were made).
    void WatchPorts();
    // How long after the last change of a burst the ports are listed again.
    static constexpr int kRelistDelay = 100;
    // Takes what a listing found: "Midi Out" shows the ports, the chosen port stays chosen while
    // it is listed, is closed when it went and is opened again when it is back. Raises as Close
    // and Open do, and what listing the output ports raised.
    void Relist(TPortLists& lists);
    // On the GUI thread, what a listing found (errors shown); the next listing when one is due.
    void TakeListing(TPortLists& lists);
    // Closes the port open and opens item `index` of "Midi Out" (raises as Close and Open do).
    void Choose(int index);
    // The same for the port of that name in the list as it is now; raises when it is not there.
    void ChooseByName(const std::string& name);
    // Waits for the listing under way (after starting one, with `listNow`); false when the
    // wait was given up (the window is closing).
    bool AwaitListing(bool listNow = false);
    // A port name as the text of a radio button (an '&' would make a shortcut).
    static QString ItemText(const std::string& name);
    // FLock held (nothing when the window has none).
    std::unique_lock<TCriticalSection> LockPort();
    // The first line of the progress dialog: the file (or the store messages) and the port.
    QString SendWhat(bool sendFile) const;
    // The store sequence for `preset` of `controllerType` on `port`, as read before the send began.
    void StoreSequence(int preset, bcl::Controller controllerType, int port, const loader::SendHooks& hooks);
    // The outcome line: `text` (elided to the line, whole in its tooltip); empty clears it.
    void ShowOutcome(const QString& text);
    // The input ports' full names, to pair by (none when they cannot be listed).
    static std::vector<std::string> InputSystemNames();
    // Frames FBclLine with FMessageIndex into `stream`, sends it on `port`, then counts it.
    void SendBclLine(TMemoryStream& stream, int port, const loader::SendHooks& hooks);

    std::unique_ptr<Ui::TfMidi> FUi;
    std::unique_ptr<TCriticalSection> FLock;
    std::string FBclLine;
    std::unique_ptr<TMemoryStream> FPacket;
    std::unique_ptr<TMemoryStream> FSysExFile;
    int FOutputIndex = 0;
    int FMessageIndex = 0;
    // The path the open dialog returned last.
    QString FOpenPath;
    // When the file loaded is a BCL text: its bare name and the text line of each message.
    std::string FTextFile;
    std::vector<int> FTextLines;
    // While a send runs: it, and whether the close box asked to end the program after it.
    TSendRunner* FSending = nullptr;
    bool FQuitAfterSend = false;
    bool FPlaced = false;  // kept on the screen at its first showing
    // The ports' changes: heard on the MIDI service's thread, listed on the GUI thread a moment
    // after the last of a burst (FRelistTimer), after the send when one runs.
    std::unique_ptr<TMidiPortWatch> FPortWatch;
    QTimer* FRelistTimer = nullptr;
    bool FRelistPending = false;
    std::unique_ptr<TPortRelisting> FRelisting;
    // While a handler opens, closes or sends: no listing starts until it has ended.
    bool FUsingPorts = false;
    // The port clicked under "Midi Out" while the ports were being listed, chosen once they are.
    std::string FChooseAfterListing;
    // The name of the port chosen under "Midi Out" last, and that name while the port is gone.
    std::string FChosenName;
    std::string FGoneOutput;
};

// The main window, made at start-up.
extern TfMidi* fMidi;

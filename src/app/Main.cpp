#include "Main.h"

#include "About.h"
#include "Application.h"
#include "CriticalSection.h"
#include "FileReading.h"
#include "Fonts.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "Exception.h"
#include "Midi.h"
#include "RadioGroup.h"
#include "OnScreen.h"
#include "PortRelisting.h"
#include "SendBoxes.h"
#include "SendOutcome.h"
#include "SendRunner.h"
#include "SendWatch.h"
// The generated setupUi names its argument like the window's variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_Main.h"
#pragma GCC diagnostic pop

#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>

TfMidi* fMidi = nullptr;

namespace {

// The busy cursor while it lives; the cursor in force before comes back on every way out.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The open dialog's filter of BCL text files.
const QString kBclTextFilter = QStringLiteral("BCL text (*.bcl *.txt)");

}  // namespace

TfMidi::TfMidi(QWidget* owner) : QWidget(owner), FUi(std::make_unique<Ui::TfMidi>())
{
    FUi->setupUi(this);
    rgSaveTo = FUi->rgSaveTo;
    bQuit = FUi->bQuit;
    rgController = FUi->rgController;
    bOpen = FUi->bOpen;
    lMessage = FUi->lMessage;
    Label1 = FUi->Label1;
    btnSendSysex = FUi->btnSendSysex;
    rgMidiOut = FUi->rgMidiOut;
    Label2 = FUi->Label2;
    Label3 = FUi->Label3;
    bAbout = FUi->bAbout;

    lOutcome = new QLabel(this);
    lOutcome->setObjectName(QStringLiteral("lOutcome"));
    lOutcome->setGeometry(8, 340, 429, 13);
    lOutcome->setTextFormat(Qt::PlainText);
    // The file's name as it is: a name such as "<b>x</b>.syx" is no markup.
    lMessage->setTextFormat(Qt::PlainText);

    // Placed as stored, not centred.
    move(696, 295);
    ApplyLayoutFonts(this);
    for (QLabel* label : {lMessage, Label1, Label2, Label3})
        label->adjustSize();

    // The file-open dialog, with its stored settings.
    OpenDialog = new QFileDialog(this);
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setFileMode(QFileDialog::AnyFile);  // a typed name that names no file comes back as typed
    // The stored filter first; BCL text files and any file besides (the content decides what a
    // file is, not its name).
    OpenDialog->setNameFilters({QStringLiteral("Sysex Fles (*.syx)"), kBclTextFilter, QStringLiteral("All files (*)")});
    OpenDialog->setDefaultSuffix(QStringLiteral("syx"));
    // A name typed while BCL text files are listed is completed with .bcl.
    connect(OpenDialog, &QFileDialog::filterSelected, OpenDialog, [this](const QString& filter) {
        OpenDialog->setDefaultSuffix(filter == kBclTextFilter ? QStringLiteral("bcl") : QStringLiteral("syx"));
    });
    OpenDialog->setDirectory(QDir::currentPath());
}

TfMidi::~TfMidi()
{
    FPortWatch.reset();
    FRelisting.reset();
}

void TfMidi::FormCreate()
{
    try {
        // The first call creates the output object, which lists the output ports.
        TMidiOutput* output = MidiOutput();
        // Item i of "Midi Out" is output port i.
        QStringList names;
        for (const auto& name : output->Names())
            names << ItemText(name);
        rgMidiOut->setItems(names);
    } catch (...) {
        // Without ports the window still works: it gets its lock, streams and no port.
        CreateState();
        throw;
    }
    CreateState();
    WatchPorts();
}

void TfMidi::CreateState()
{
    FLock = std::make_unique<TCriticalSection>();
    FSysExFile = std::make_unique<TMemoryStream>();
    FPacket = std::make_unique<TMemoryStream>();
    FOutputIndex = NoOutput;
}

void TfMidi::FormDestroy()
{
    // No news of the ports from here on, and no listing under way (what it finds is dropped).
    FPortWatch.reset();
    FRelisting.reset();
    if (!FLock)
        return;
    {
        // FLock held while the port closes; let go also when closing raises (the lock,
        // the streams and FOutputIndex then stay as they are).
        const std::unique_lock hold = LockPort();
        if (FOutputIndex != NoOutput)
            MidiOutput()->Close(FOutputIndex);
    }
    FLock.reset();
    FPacket.reset();
    FSysExFile.reset();
}

void TfMidi::rgMidiOutClick()
{
    ShowOutcome({});
    // While the ports are being listed, the port clicked is chosen by its name once the listing
    // has been taken (the list it is in is going); the handler does not wait for it.
    if (Relisting()) {
        Application->Guard([this] { FChooseAfterListing = MidiOutput()->Name(rgMidiOut->ItemIndex()); });
        return;
    }
    FUsingPorts = true;
    Application->Guard([this] { Choose(rgMidiOut->ItemIndex()); });
    FUsingPorts = false;
    // The ports that changed meanwhile.
    if (FRelistPending)
        RelistPorts();
}

void TfMidi::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (FPlaced)
        return;
    FPlaced = true;
    // The stored place, unless that puts any of the window outside the available area of the
    // screen it is on (a small screen, a large scale): then the least move that makes it fit.
    const QRect frame = frameGeometry();
    QScreen* on = QGuiApplication::screenAt(frame.topLeft());
    if (on == nullptr)
        on = screen();
    if (on == nullptr)
        return;
    const QPoint place = OnScreen(frame, on->availableGeometry());
    if (place != frame.topLeft())
        move(place);
}

void TfMidi::bQuitClick()
{
    Application->Terminate();
}

void TfMidi::closeEvent(QCloseEvent* event)
{
    // A handler waiting for the ports' listing gives up; the program ends as below.
    if (FRelisting)
        FRelisting->EndWait();
    // During a send the close box stops it after the current message; the program ends then.
    if (FSending != nullptr) {
        event->ignore();
        FQuitAfterSend = true;
        FSending->Cancel();
        return;
    }
    // The close box ends the program like Quit.
    event->accept();
    Application->Terminate();
}

void TfMidi::bAboutClick()
{
    AboutBox->ShowModal();
}

void TfMidi::bOpenClick()
{
    ShowOutcome({});
    Application->Guard([this] {
        // Each time, the dialog starts with the path chosen last.
        if (!FOpenPath.isEmpty())
            OpenDialog->selectFile(FOpenPath);
        if (OpenDialog->exec() != QDialog::Accepted)
            return;
        OpenFile(OpenDialog->selectedFiles().value(0));
    });
}

void TfMidi::OpenFile(const QString& path)
{
    Application->Guard([this, &path] {
        // The chosen path.
        FOpenPath = path;
        const std::string file = QFile::encodeName(FOpenPath).toStdString();
        // Its bare name.
        const std::string name = loader::BareFileName(file);
        // The whole file into a fresh stream, which replaces FSysExFile's content only when
        // the read succeeded; only then does the label name the file.
        // Off the GUI thread: a FIFO without a writer or a stalled mount never holds the window.
        TFileReading reading(this, {bAbout, bQuit});
        const auto source = reading.Read(*FSysExFile, file, QFile::decodeName(QByteArray::fromStdString(name)));
        if (!source)
            return;
        // A BCL text's lines: the controller's boxes name a line as the file numbers it.
        const bool text = source->content == bcl::FileContent::BclText;
        FTextFile = text ? name : std::string();
        FTextLines = text ? source->textLines : std::vector<int>();
        lMessage->setText(QFile::decodeName(QByteArray::fromStdString(name)));
        lMessage->adjustSize();
    });
}

void TfMidi::btnSendSysExClick()
{
    // One send at a time (input is held off while one runs; this guards a call made in code).
    if (FSending != nullptr)
        return;
    ShowOutcome({});
    FUsingPorts = true;
    Application->Guard([this] {
        // A Send goes by the ports as listed: by what a listing under way finds, and to the port
        // clicked meanwhile once it has been chosen (its error told, nothing is sent).
        const std::string clicked = FChooseAfterListing;
        if (!AwaitListing())
            return;
        if (!clicked.empty() && (FChosenName != clicked || FOutputIndex == NoOutput))
            return;
        // A port must be chosen, and still be there: one that went (with its server, say) may be
        // back by now, and is opened again then.
        if (FOutputIndex == NoOutput && !FGoneOutput.empty() && !AwaitListing(true))
            return;
        if (FOutputIndex == NoOutput && !FGoneOutput.empty())
            throw Exception("Midi output " + FGoneOutput + " has gone: choose a port under Midi Out");
        if (FOutputIndex == NoOutput) {
            ShowNoOutputError(this);
            return;
        }
        // Without a file, the user may go on with the store sequence alone.
        bool sendFile = true;
        if (FSysExFile->Size() == 0) {
            if (!AskSendStoreOnly(this))
                return;
            sendFile = false;
        }
        // Everything the send works with is read here, on the GUI thread; the worker reads no widget.
        const int port = FOutputIndex;
        const int preset = rgSaveTo->ItemIndex();
        const bool store = preset != 0;
        const bcl::Controller controllerType =
            rgController->ItemIndex() == 0 ? bcl::Controller::BCR2000 : bcl::Controller::BCF2000;
        const std::string portName = MidiOutput()->Name(port);
        // Paired by the ports' full names: two units may be listed under one cut name.
        const std::string portSystemName = MidiOutput()->SystemName(port);
        const std::vector<std::string> inputs = InputSystemNames();
        const loader::MessageLayout layout =
            sendFile ? loader::CutMessages(*FSysExFile) : loader::MessageLayout{};
        const int messages = static_cast<int>(layout.messages.size());
        // Every message against what the port carries, before any goes out; refused as a send
        // that failed before its first message.
        try {
            loader::CheckPortCarries(port, layout, lMessage->text().toStdString(),
                                     store ? std::optional<int>(preset) : std::nullopt, controllerType);
        } catch (const std::exception& e) {
            const TSendOutcome refused{.port = portName, .sentFile = sendFile, .failure = e.what()};
            ShowOutcome(QString::fromStdString(SendOutcomeText(refused)));
            throw;
        }
        loader::SendFileResult sent;
        bool stored = false;
        bool cancelled = false;
        std::exception_ptr error;
        controller::StoreDecision decision;
        controller::VerifyReport answers;
        controller::VerifyReport fileReport;
        loader::SendProgress progressAtEnd;
        bool heard = false;
        {
            // The busy cursor until the file and the store sequence have gone out, an error included.
            BusyCursor busy;
            // The controller's answers, on the input that pairs with the output.
            controller::SendWatch watch(portSystemName, inputs);
            if (sendFile && !FTextLines.empty())
                watch.NameTextLines(FTextFile, FTextLines);
            TSendRunner runner(this, SendWhat(sendFile), {0, messages, 0, layout.messageBytes});
            FSending = &runner;
            const auto done = qScopeGuard([this] { FSending = nullptr; });
            // The file and the store sequence go out on the worker, which holds FLock and is the
            // only user of the port meanwhile. The window takes no input until it has ended.
            try {
                runner.Run([&](TSendControl& control) {
                    const std::unique_lock hold = LockPort();
                    const loader::SendHooks hooks = watch.Hooks();
                    // The file, message by message, 15 ms after each; Cancel stops after one.
                    if (sendFile)
                        sent = loader::SendFile(
                            *FSysExFile, *FPacket, port,
                            [&control](const loader::SendProgress& p) { return control.Report(p); }, hooks);
                    // The store sequence when a preset is chosen and the unit took the file; a
                    // cancelled send stores nothing.
                    if (store && !control.CancelRequested()) {
                        decision = watch.BeforeStore();
                        if (decision.store) {
                            StoreSequence(preset, controllerType, port, hooks);
                            stored = true;
                        }
                    }
                    // The answers to what went out, gathered here so the window stays alive.
                    answers = watch.Finish();
                });
            } catch (...) {
                error = std::current_exception();
            }
            cancelled = runner.CancelRequested() && (sent.stopped || (store && !stored && decision.store));
            progressAtEnd = runner.Latest();
            heard = watch.Listening() || answers.sent > 0;
            fileReport = watch.FileReport();
        }
        // The close box during the send: the program ends now, whatever became of the send.
        if (FQuitAfterSend) {
            FQuitAfterSend = false;
            Application->Terminate();
            return;
        }
        // The outcome line says what the send came to; the boxes below say what needs an answer.
        TSendOutcome outcome;
        outcome.port = portName;
        outcome.sentFile = sendFile;
        outcome.messages = error ? progressAtEnd.message : sent.messagesSent;
        outcome.trailingBytes = sent.trailingBytes;
        outcome.heard = heard;
        const controller::VerifyReport fileAnswers = fileReport;
        outcome.lines = fileAnswers.sent;
        outcome.answered = fileAnswers.answered;
        outcome.errors = fileAnswers.withErrors;
        outcome.preset = preset;
        outcome.stored = stored;
        outcome.storeErrors = stored && answers.withErrors > fileAnswers.withErrors;
        outcome.cancelled = cancelled;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                outcome.failure = e.what();
            } catch (...) {
                outcome.failure = "an unknown error";
            }
        }
        ShowOutcome(QString::fromStdString(SendOutcomeText(outcome)));
        // An error of the worker goes on to the error display, the cursor already back.
        if (error)
            std::rethrow_exception(error);
        if (cancelled) {
            ShowCancelled(this, sent.messagesSent, messages, store);
            return;
        }
        // Bytes after the last F7 are never sent; the user hears of them.
        if (sent.trailingBytes > 0)
            ShowTrailingBytesWarning(this, sent.trailingBytes);
        if (!decision.store)
            ShowControllerBox(this, controller::SendWatch::RefusalText(decision, preset, FTextFile));
        else if (!answers.errors.empty())
            ShowControllerBox(this, controller::SendWatch::ErrorsText(answers.errors, FTextFile));
    });
    FUsingPorts = false;
    // The ports that came or went during the send.
    if (FRelistPending && FSending == nullptr)
        RelistPorts();
}

void TfMidi::ShowOutcome(const QString& text)
{
    // A tooltip renders text that looks like markup (a port named "<b>x</b>"): such a text is
    // handed over as markup that shows it as it is.
    lOutcome->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text);
    lOutcome->setText(QFontMetrics(lOutcome->font()).elidedText(text, Qt::ElideRight, lOutcome->width()));
}

std::vector<std::string> TfMidi::InputSystemNames()
{
    // Without an input list the Send goes on unheard, as without an input that pairs.
    try {
        return MidiInput()->SystemNames();
    } catch (const std::exception&) {
        return {};
    }
}

QString TfMidi::SendWhat(bool sendFile) const
{
    const QString port = rgMidiOut->Items().value(FOutputIndex).replace(QStringLiteral("&&"), QStringLiteral("&"));
    if (!sendFile)
        return QStringLiteral("The store messages to %1").arg(port);
    return QStringLiteral("%1 to %2").arg(lMessage->text(), port);
}

std::unique_lock<TCriticalSection> TfMidi::LockPort()
{
    return FLock ? std::unique_lock(*FLock) : std::unique_lock<TCriticalSection>();
}

void TfMidi::rgSaveToClick()
{
    ShowOutcome({});
    // "Controller Type" only while a preset is chosen; it keeps its choice while hidden.
    rgController->setVisible(rgSaveTo->ItemIndex() != 0);
}

void TfMidi::StoreSequence(int preset, bcl::Controller controllerType, int port, const loader::SendHooks& hooks)
{
    // The lines first: a preset out of range raises before anything is sent.
    const auto lines = bcl::StoreSequenceLines(preset, controllerType);
    FPacket->Clear();
    FMessageIndex = 0;
    for (const auto& line : lines) {
        FBclLine = line;
        SendBclLine(*FPacket, port, hooks);
    }
}

void TfMidi::SendBclLine(TMemoryStream& stream, int port, const loader::SendHooks& hooks)
{
    const bcl::Bytes message = bcl::FrameBclLine(FMessageIndex, FBclLine);
    stream.Clear();
    stream.Write(message.data(), static_cast<int64_t>(message.size()));
    loader::SendMessage(hooks, port, stream);
    // Counted only once it went out.
    FMessageIndex += 1;
}

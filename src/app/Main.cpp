#include "Main.h"

#include "About.h"
#include "Application.h"
#include "CriticalSection.h"
#include "FileReading.h"
#include "Fonts.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "RadioGroup.h"
#include "SendRunner.h"
#include "SendWatch.h"
// The generated setupUi names its argument like the window's variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_Main.h"
#pragma GCC diagnostic pop

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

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

// A question box whose close box goes on as an answer other than No (Escape answers No).
class QuestionBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
};

// "Midi output must be selected", titled "Error", the error icon and OK.
void ShowNoOutputError(QWidget* parent)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Midi output must be selected"),
                    QMessageBox::Ok, parent);
    box.exec();
}

// Asks whether to send the store messages alone; false when the answer is No (or Escape).
bool AskSendStoreOnly(QWidget* parent)
{
    QuestionBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Sysex file is not loaded\nJust send the BCR BCF save message?"),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    return box.clickedButton() != box.button(QMessageBox::No);
}

// Tells that the bytes after the file's last F7 were not sent.
void ShowTrailingBytesWarning(QWidget* parent, int64_t count)
{
    const QString text = count == 1 ? QStringLiteral("1 byte after the last F7 of the file was not sent.")
                                    : QStringLiteral("%1 bytes after the last F7 of the file were not sent.").arg(count);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    text + QStringLiteral("\nThe file may be cut short."), QMessageBox::Ok, parent);
    box.exec();
}

// Tells how far a cancelled send came.
void ShowCancelled(QWidget* parent, int sent, int messages, bool storeSkipped)
{
    QString text = QStringLiteral("Send cancelled: %1 of %2 messages went out.").arg(sent).arg(messages);
    if (storeSkipped)
        text += QStringLiteral("\nThe preset was not stored.");
    QMessageBox box(QMessageBox::Information, QStringLiteral("Send cancelled"), text, QMessageBox::Ok, parent);
    box.exec();
}

// The controller's errors after a Send (index, line, meaning), titled "Controller", a warning.
void ShowControllerErrors(QWidget* parent, const std::vector<controller::LineError>& errors)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Controller"),
                    QString::fromStdString(controller::SendWatch::ErrorsText(errors)), QMessageBox::Ok, parent);
    box.exec();
}

// A port name as the text of a radio button (an '&' would make a shortcut).
QString ItemText(const std::string& name)
{
    return QString::fromStdString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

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
    OpenDialog->setNameFilter(QStringLiteral("Sysex Fles (*.syx)"));
    OpenDialog->setDefaultSuffix(QStringLiteral("syx"));
    OpenDialog->setDirectory(QDir::currentPath());
}

TfMidi::~TfMidi() = default;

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
    Application->Guard([this] {
        const std::unique_lock hold = LockPort();
        // A failing close leaves the port open and named.
        if (FOutputIndex != NoOutput)
            MidiOutput()->Close(FOutputIndex);
        FOutputIndex = NoOutput;
        // A failing open leaves no port open; the group keeps the new item selected.
        MidiOutput()->Open(rgMidiOut->ItemIndex());
        FOutputIndex = rgMidiOut->ItemIndex();
    });
}

void TfMidi::bQuitClick()
{
    Application->Terminate();
}

void TfMidi::closeEvent(QCloseEvent* event)
{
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
        if (!reading.Read(*FSysExFile, file, QFile::decodeName(QByteArray::fromStdString(name))))
            return;
        lMessage->setText(QFile::decodeName(QByteArray::fromStdString(name)));
        lMessage->adjustSize();
    });
}

void TfMidi::btnSendSysExClick()
{
    // One send at a time (input is held off while one runs; this guards a call made in code).
    if (FSending != nullptr)
        return;
    Application->Guard([this] {
        // A port must be chosen.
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
        const bool store = rgSaveTo->ItemIndex() != 0;
        const loader::MessageLayout layout =
            sendFile ? loader::CutMessages(*FSysExFile) : loader::MessageLayout{};
        const int messages = static_cast<int>(layout.messages.size());
        loader::SendFileResult sent;
        bool stored = false;
        bool cancelled = false;
        std::exception_ptr error;
        std::vector<controller::LineError> unitErrors;
        {
            // The busy cursor until the file and the store sequence have gone out, an error included.
            BusyCursor busy;
            // The controller's answers, when an input port has the output's very name.
            controller::SendWatch watch(MidiOutput()->Name(FOutputIndex));
            std::vector<std::string> storeLines;
            if (store) {
                const auto lines = loader::StoreSequenceLines(
                    rgSaveTo->ItemIndex(),
                    rgController->ItemIndex() == 0 ? loader::Controller::BCR2000 : loader::Controller::BCF2000);
                storeLines.assign(lines.begin(), lines.end());
            }
            TSendRunner runner(this, SendWhat(sendFile), {0, messages, 0, layout.messageBytes});
            FSending = &runner;
            const auto done = qScopeGuard([this] { FSending = nullptr; });
            // The file and the store sequence go out on the worker, which holds FLock and is the
            // only user of the port meanwhile. The window takes no input until it has ended, so
            // the groups read by the store sequence stay as they were.
            try {
                runner.Run([&](TSendControl& control) {
                    const std::unique_lock hold = LockPort();
                    // The file, message by message, 15 ms after each; Cancel stops after one.
                    if (sendFile)
                        sent = loader::SendFile(*FSysExFile, *FPacket, FOutputIndex,
                                                [&control](const loader::SendProgress& p) { return control.Report(p); });
                    // The store sequence when a preset is chosen; a cancelled send stores nothing.
                    if (store && !control.CancelRequested()) {
                        StoreSequence();
                        stored = true;
                    }
                    // The answers to what went out, gathered here so the window stays alive.
                    unitErrors = watch.Finish(sendFile ? FSysExFile.get() : nullptr,
                                              stored ? storeLines : std::vector<std::string>{});
                });
            } catch (...) {
                error = std::current_exception();
            }
            cancelled = runner.CancelRequested() && (sent.stopped || (store && !stored));
        }
        // The close box during the send: the program ends now, whatever became of the send.
        if (FQuitAfterSend) {
            FQuitAfterSend = false;
            Application->Terminate();
            return;
        }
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
        if (!unitErrors.empty())
            ShowControllerErrors(this, unitErrors);
    });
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
    // "Controller Type" only while a preset is chosen; it keeps its choice while hidden.
    rgController->setVisible(rgSaveTo->ItemIndex() != 0);
}

void TfMidi::StoreSequence()
{
    loader::StoreSequence(*FPacket, FBclLine, FMessageIndex, rgSaveTo->ItemIndex(),
                          rgController->ItemIndex() == 0 ? loader::Controller::BCR2000 : loader::Controller::BCF2000,
                          FOutputIndex);
}

void TfMidi::SendBclLine(TMemoryStream& stream)
{
    loader::SendBclLine(stream, FBclLine, FMessageIndex, FOutputIndex);
}

#include "Main.h"

#include "About.h"
#include "Application.h"
#include "CriticalSection.h"
#include "Fonts.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "RadioGroup.h"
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

#include <cstdint>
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
        // 1. The first call creates the output object, which lists the output ports.
        TMidiOutput* output = MidiOutput();
        // 2. Item i of "Midi Out" is output port i.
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
        const std::lock_guard hold(*FLock);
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
        // 1. Each time, the dialog starts with the path chosen last.
        if (!FOpenPath.isEmpty())
            OpenDialog->selectFile(FOpenPath);
        if (OpenDialog->exec() != QDialog::Accepted)
            return;
        // 2. The chosen path.
        FOpenPath = OpenDialog->selectedFiles().value(0);
        const std::string path = QFile::encodeName(FOpenPath).toStdString();
        // 3. Its bare name.
        const std::string name = loader::BareFileName(path);
        // 5. The whole file into a fresh stream, which replaces FSysExFile's content only when
        //    the read succeeded; 4. only then the label names the file.
        loader::LoadSysExFile(*FSysExFile, path);
        lMessage->setText(QFile::decodeName(QByteArray::fromStdString(name)));
        lMessage->adjustSize();
    });
}

void TfMidi::btnSendSysExClick()
{
    Application->Guard([this] {
        // 1. Port check.
        if (FOutputIndex == NoOutput) {
            ShowNoOutputError(this);
            return;
        }
        // 2. File check.
        bool sendFile = true;
        if (FSysExFile->Size() == 0) {
            if (!AskSendStoreOnly(this))
                return;
            sendFile = false;
        }
        int64_t trailingBytes = 0;
        {
            // 3. The busy cursor until the end of step 5, an error included.
            BusyCursor busy;
            // 4. The file, message by message, 15 ms after each.
            if (sendFile)
                trailingBytes = loader::SendFile(*FSysExFile, *FPacket, FOutputIndex).trailingBytes;
            // 5. Store decision.
            if (rgSaveTo->ItemIndex() != 0)
                StoreSequence();
        }
        // Bytes after the last F7 are never sent; the user hears of them.
        if (trailingBytes > 0)
            ShowTrailingBytesWarning(this, trailingBytes);
    });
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

// Open File, Send and the preset store through the real window: the file dialog and the
// message boxes are answered by the test, the bytes are those the test backend recorded.
#include "AppTestSupport.h"

#include "Loader.h"
#include "MemoryStream.h"
#include "FileReading.h"
#include "MmSystem.h"

#include <QCursor>
#include <QDir>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <chrono>
#include <optional>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using apptest::SeenBox;
using apptest::WindowTest;
using Bytes = std::vector<uint8_t>;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Compared as a whole with the text of the question box, both when no file was opened and when the
// opened file is empty.
const QString kNoFileText = QStringLiteral("Sysex file is not loaded\nJust send the BCR BCF save message?");

// Copies the whole stream, so a check compares length and content at once.
Bytes Contents(const TMemoryStream* stream) { return support::BytesOf(*stream); }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The text lines of the BCL messages among `sent`, with their indexes.
std::vector<std::string> BclLines(const std::vector<Bytes>& sent)
{
    // A message that ParseBclLine does not accept is skipped, so a file's own SysEx messages drop
    // out and only the BCL ones remain. One blank separates index and text, and the text keeps its
    // own leading blanks: index 1 with "  .name 'Lead'" gives "1   .name 'Lead'".
    std::vector<std::string> lines;
    for (const Bytes& m : sent) {
        if (const auto line = bcl::ParseBclLine(m))
            lines.push_back(std::to_string(line->index) + " " + line->text);
    }
    return lines;
}

// Drives the real window with queued answers. Most tests run in the order Open, ChoosePort, clicks
// on the preset and controller groups, Send, and then look at Sent(). Both helpers return the
// message boxes seen, so a test can check that there were none.
class OpenSendTest : public WindowTest {
protected:
    // Loads `path` through the dialog; gives the boxes seen.
    std::vector<SeenBox> Open(const std::string& path)
    {
        // The answer has to be queued before the click, because the click returns only after the
        // dialog has been closed.
        ModalAnswerer answers;
        answers.Then(ModalAnswerer::Choose(QString::fromStdString(path)));
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
        // The file dialog counts among the other modals and not among the boxes, so what is
        // returned holds only message boxes, such as a load error.
        EXPECT_EQ(answers.OtherModals(), 1) << "the file dialog";
        return answers.Boxes();
    }
    // Presses Send with these answers for the boxes; gives the boxes seen.
    std::vector<SeenBox> Send(std::vector<ModalAnswerer::Action> actions = {})
    {
        // Answers are used in the order they were queued, one for each modal. Boxes() is read
        // after the click has returned, when the whole Send is over.
        ModalAnswerer answers;
        for (auto& a : actions)
            answers.Then(std::move(a));
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        // Checked on each Send, the failing and refused ones too, so a path that leaves the busy
        // cursor set fails whichever test takes it.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor is back";
        return answers.Boxes();
    }
    void ChoosePort(int port)
    {
        // Whatever the backend records for the choice itself is dropped, so later checks see only
        // what Send caused. For the same reason a call made after Send would wipe the messages to
        // be checked.
        ClickItem(fMidi->rgMidiOut, port);
        backend->ClearCalls();
    }
    // Records whether the busy cursor showed at each SysEx the port layer hands on.
    void WatchCursor()
    {
        // The hook only looks: returning nullopt injects no fault and lets the call go on. It runs
        // before the message is handed on, so the cursor is sampled during the send and not after
        // it.
        mmsys::SetFaultHook([this](const char* call) -> std::optional<mmsys::MMRESULT> {
            // overrideCursor() gives null when no override is set, so that is tested before the
            // shape is read.
            if (std::string(call) == "midiOutLongMsg")
                busyAtSend.push_back(QGuiApplication::overrideCursor() != nullptr &&
                                     QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
            return std::nullopt;
        });
    }
    // One entry for each midiOutLongMsg call since the last clear. It keeps growing within a test,
    // so a loop over several sends has to clear it.
    std::vector<bool> busyAtSend;

    // Three messages of 3, 4 and 3 bytes, all different, so a wrong cut, a wrong order or a repeat
    // shows in the comparison.
    const Bytes threeMessages{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7, 0xF0, 0x04, 0xF7};
};

// --- Open File ------------------------------------------------------------------------------

TEST_F(OpenSendTest, OpenLoadsTheWholeFileAndShowsItsBareName)
{
    // Two folder levels and a blank in the name: the label has to drop the folders and keep the
    // blank and the extension.
    std::filesystem::create_directories(dir / "deep" / "er");
    const Bytes bytes{0xF0, 0x7D, 0x01, 0x02, 0xF7};
    const std::string path = WriteFile("deep/er/my patch.syx", bytes);
    EXPECT_THAT(Open(path), IsEmpty());
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes);
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("my patch.syx"));
    EXPECT_EQ(fMidi->lMessage->size(), fMidi->lMessage->sizeHint()) << "sized to the name";
}

// Opens the dialog twice. The first time its settings are read and a file is chosen, the second
// time the file it offers is read and the dialog cancelled.
TEST_F(OpenSendTest, DialogHasItsStoredSettingsAndTheLastPath)
{
    const std::string first = WriteFile("first.syx", {0xF0, 0xF7});
    QStringList filters;
    QString suffix;
    QString startDir;
    bool anyFile = false;
    {
        // The inner block ends this answerer before the next one is made for the second dialog.
        ModalAnswerer answers;
        answers.Then([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // A failing ASSERT in here leaves only the lambda, not the test, and the null pointer
            // is then not used.
            ASSERT_NE(dialog, nullptr);
            filters = dialog->nameFilters();
            suffix = dialog->defaultSuffix();
            startDir = dialog->directory().absolutePath();
            anyFile = dialog->fileMode() == QFileDialog::AnyFile && dialog->acceptMode() == QFileDialog::AcceptOpen;
            // Choose() builds an action, which is called at once on this dialog. That comes last,
            // since it closes the dialog whose settings were just read.
            ModalAnswerer::Choose(QString::fromStdString(first))(modal);
        });
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
    }
    EXPECT_EQ(filters, (QStringList{QStringLiteral("Sysex Fles (*.syx)"), QStringLiteral("BCL text (*.bcl *.txt)"),
                                    QStringLiteral("All files (*)")}));
    EXPECT_EQ(suffix, QStringLiteral("syx"));
    EXPECT_EQ(startDir, QDir::currentPath()) << "the current folder the first time";
    EXPECT_TRUE(anyFile);

    QStringList prefilled;
    ModalAnswerer answers;
    answers.Then([&](QWidget* modal) {
        // Read before Cancel, while the dialog still shows what it was opened with.
        prefilled = qobject_cast<QFileDialog*>(modal)->selectedFiles();
        ModalAnswerer::Cancel()(modal);
    });
    QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
    // The full path is offered again, not just the bare name.
    EXPECT_EQ(prefilled, QStringList{QString::fromStdString(first)});
}

TEST_F(OpenSendTest, NameTypedWithoutExtensionGetsSyx)
{
    const Bytes bytes{0xF0, 0x11, 0xF7};
    WriteFile("typed.syx", bytes);
    // The path is given without an extension while the file on disk is typed.syx, so the load
    // succeeds only if the default suffix is added.
    EXPECT_THAT(Open((dir / "typed").string()), IsEmpty());
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes);
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("typed.syx"));
}

TEST_F(OpenSendTest, SecondShorterFileLeavesOnlyItsBytes)
{
    // 100 bytes, then 3: a stream that was overwritten but not shortened would still hold 97 bytes
    // of 0x55 behind the new ones.
    Open(WriteFile("long.syx", Bytes(100, 0x55)));
    const Bytes shorter{0xF0, 0x01, 0xF7};
    Open(WriteFile("short.syx", shorter));
    EXPECT_EQ(Contents(fMidi->SysExFile()), shorter);
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("short.syx"));
}

TEST_F(OpenSendTest, CancellingTheDialogChangesNothing)
{
    const Bytes bytes{0xF0, 0x22, 0xF7};
    Open(WriteFile("kept.syx", bytes));
    ModalAnswerer answers;
    answers.Then(ModalAnswerer::Cancel());
    QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
    EXPECT_THAT(answers.Boxes(), IsEmpty());
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes);
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("kept.syx"));
}

TEST_F(OpenSendTest, FailedLoadKeepsTheEarlierFileAndItsName)
{
    const Bytes bytes{0xF0, 0x33, 0xF7};
    Open(WriteFile("good.syx", bytes));
    // Only the path is made; no file is written there, so the load fails on opening.
    const std::string missing = (dir / "missing.syx").string();
    const auto boxes = Open(missing);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Patchloft"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].text.toStdString(), "Cannot open file " + missing + ": No such file or directory.");
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes);
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("good.syx"));
    // And Send sends the file the label names.
    ChoosePort(0);
    // No preset is chosen in this test, so no store messages follow and the earlier file's single
    // message is all that is sent.
    Send();
    EXPECT_THAT(Sent(), ElementsAre(bytes));
}

TEST_F(OpenSendTest, ABclTextIsOpenedAndSentAsOneBclMessagePerLine)
{
    // CR LF line ends and blank lines, as a text from another system may have them.
    const std::string path = WriteFile("my preset.bcl", Text("$rev R1\r\n\r\n  .name 'Lead'\r\n$end\r\n"));
    EXPECT_THAT(Open(path), IsEmpty());
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("my preset.bcl"));
    ChoosePort(0);
    // With a preset chosen the store sequence follows the text, which shows that its numbering
    // starts again.
    ClickItem(fMidi->rgSaveTo, 7);
    EXPECT_THAT(Send(), IsEmpty());
    // The blank line gives no message and takes no index, so the three text lines are 0, 1 and 2.
    // CR is dropped, leading blanks are kept. The store sequence then counts from 0 again.
    EXPECT_EQ(BclLines(Sent()), (std::vector<std::string>{"0 $rev R1", "1   .name 'Lead'", "2 $end", "0 $rev R1",
                                                          "1 $store $07", "2 $end"}));
    // Messages from the text and from the store sequence share the same first seven bytes; the two
    // index bytes come after them.
    for (const Bytes& m : Sent())
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 7), (Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20}));
}

TEST_F(OpenSendTest, ATextWithAByteOutsideAsciiIsRefusedNamingItsLineAndTheEarlierFileKept)
{
    const Bytes bytes{0xF0, 0x33, 0xF7};
    Open(WriteFile("good.syx", bytes));
    const std::string path = WriteFile("accent.bcl", Text("$rev R1\n\n  .name 'Caf\xC3\xA9'\n$end\n"));
    const auto boxes = Open(path);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].text.toStdString(), path + ", line 3, column 13: character C3 (hex) is not printable ASCII.");
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes);
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("good.syx"));
}

TEST_F(OpenSendTest, ANameTypedWhileBclTextIsListedGetsBcl)
{
    QString suffix;
    ModalAnswerer answers;
    answers.Then([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectNameFilter(QStringLiteral("BCL text (*.bcl *.txt)"));
        // The signal is emitted by hand because Qt sends it for a choice made by the user, and
        // here the filter is set from code.
        emit dialog->filterSelected(dialog->selectedNameFilter());
        // Read between the two filter changes; the check on OpenDialog after the click then shows
        // that the suffix has gone back to syx.
        suffix = dialog->defaultSuffix();
        dialog->selectNameFilter(QStringLiteral("All files (*)"));
        emit dialog->filterSelected(dialog->selectedNameFilter());
        ModalAnswerer::Cancel()(modal);
    });
    QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
    EXPECT_EQ(suffix, QStringLiteral("bcl"));
    EXPECT_EQ(fMidi->OpenDialog->defaultSuffix(), QStringLiteral("syx"));
}

TEST_F(OpenSendTest, UnreadableFileKeepsTheEarlierFile)
{
    // Permission bits do not stop root, so the open would succeed and no error box would come.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    const Bytes bytes{0xF0, 0x44, 0xF7};
    Open(WriteFile("good.syx", bytes));
    const std::string locked = WriteFile("locked.syx", {0xF0, 0xF7});
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const auto boxes = Open(locked);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Cannot open file " + locked + ": Permission denied.");
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes);
}

// --- Open File never holds the window -------------------------------------------------------

// The read dialog while it shows, else null.
QWidget* ReadDialog()
{
    // A dialog that exists but is hidden counts as none, so the same call serves to check that it
    // showed and, later, that it has gone.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("FileRead") && widget->isVisible())
            return widget;
    return nullptr;
}

// A FIFO that a writer of the test's own opens only after `delay` (then writes `bytes` and
// closes it), or at the latest when it is destroyed: a window that waits in opening it would
// wait that long.
class LateWriter {
public:
    LateWriter(std::filesystem::path fifo, std::chrono::milliseconds delay, Bytes bytes)
        : FFifo(std::move(fifo)), FThread([this, delay, bytes = std::move(bytes)] {
              std::unique_lock lock(FMutex);
              // The predicate is tested before sleeping and at each wake, so a spurious wake does
              // not cut the delay short and an FEnd set early ends it at once.
              FWake.wait_for(lock, delay, [this] { return FEnd; });
              // Opening a FIFO for writing blocks until some reader has it open, so this may take
              // longer than the delay.
              const int fd = ::open(FFifo.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd >= 0) {
                  // The close that follows gives the reader its end of file, without which it
                  // would go on waiting for more bytes.
                  [[maybe_unused]] const auto written = ::write(fd, bytes.data(), bytes.size());
                  ::close(fd);
              }
          })
    {
    }
    ~LateWriter()
    {
        {
            // FEnd is set under the mutex so that the change cannot fall between the thread's test
            // of it and its sleep, where the notification would be lost.
            std::lock_guard lock(FMutex);
            FEnd = true;
        }
        FWake.notify_all();
        // Unblocks our own open should nobody read the FIFO any more.
        const int reader = ::open(FFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The thread uses the members, so it must have ended before they are destroyed; destroying
        // a std::thread that is still joinable would also end the program.
        FThread.join();
        // Closed only after the join: a write to a FIFO without a reader raises SIGPIPE.
        if (reader >= 0)
            ::close(reader);
    }

private:
    std::filesystem::path FFifo;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FEnd = false;
    // Must stay the last member. Members are initialised in the order of declaration, and the
    // thread uses the path, mutex, condition variable and flag as soon as it starts.
    std::thread FThread;
};

TEST_F(OpenSendTest, AFifoWithoutAWriterNeverHoldsTheWindow)
{
    const Bytes bytes{0xF0, 0x55, 0xF7};
    Open(WriteFile("good.syx", bytes));
    const auto fifo = dir / "pipe.syx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Were the window to wait in open(), it would get these bytes after 8 s.
    LateWriter late(fifo, std::chrono::seconds(8), {0xF0, 0x66, 0xF7});

    // While the read waits: the dialog names the file, About works, then Cancel.
    bool dialogShown = false;
    QString dialogText;
    ModalAnswerer answers;
    answers.Then(ModalAnswerer::CloseBox());  // the About box
    // Started before OpenFile, which does not return until the read has ended or been cancelled.
    // It can fire only if events are still handled during the read, and the 200 ms give the dialog
    // time to appear after its own delay.
    QTimer::singleShot(TFileReading::kDialogDelay + std::chrono::milliseconds(200), fMidi, [&] {
        QWidget* dialog = ReadDialog();
        dialogShown = dialog != nullptr;
        if (dialog == nullptr)
            return;
        // The texts of all labels are joined, so a further label with text would break the
        // comparison too.
        for (auto* label : dialog->findChildren<QLabel*>())
            dialogText += label->text();
        QTest::mouseClick(fMidi->bAbout, Qt::LeftButton);  // returns once the box is closed
        // Takes the first push button found in the dialog, which cancels the read.
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    });
    const auto start = std::chrono::steady_clock::now();
    fMidi->OpenFile(QString::fromStdString(fifo.string()));
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(dialogText, QStringLiteral("Reading pipe.syx ..."));
    EXPECT_EQ(answers.OtherModals(), 1) << "the About box showed";
    // Below the writer's 8 s, so a return within this time cannot have waited for the writer.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_THAT(answers.Boxes(), IsEmpty()) << "a cancelled read is no error";
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes) << "the earlier file stays";
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("good.syx"));
    EXPECT_EQ(ReadDialog(), nullptr);
}

TEST_F(OpenSendTest, AFifoIsReadOnceItsWriterHasWritten)
{
    const auto fifo = dir / "later.syx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const Bytes bytes{0xF0, 0x77, 0x01, 0xF7};
    // The writer comes 500 ms late, so the read starts with nothing to read and has to wait for
    // the bytes.
    LateWriter late(fifo, std::chrono::milliseconds(500), bytes);
    ModalAnswerer answers;
    fMidi->OpenFile(QString::fromStdString(fifo.string()));
    EXPECT_THAT(answers.Boxes(), IsEmpty());
    EXPECT_EQ(Contents(fMidi->SysExFile()), bytes);
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("later.syx"));
}

// --- Send: the two checks -------------------------------------------------------------------

TEST_F(OpenSendTest, NoPortShowsOnlyTheErrorBox)
{
    // No port has been chosen at this point. The one box seen also shows that the question about
    // the missing file is not asked first.
    const auto boxes = Send();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Midi output must be selected"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_FALSE(boxes[0].busyCursor);
    EXPECT_THAT(backend->Calls(), IsEmpty());

    // With a file loaded it is the same: the file is not looked at.
    Open(WriteFile("a.syx", threeMessages));
    const auto again = Send();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].text, QStringLiteral("Midi output must be selected"));
    EXPECT_THAT(backend->Calls(), IsEmpty());
}

TEST_F(OpenSendTest, NoFileAskedAndNoOrEscapeSendsNothing)
{
    // A port and a preset are chosen so that Yes would send messages; the empty call list
    // therefore comes from the answer alone.
    ChoosePort(1);
    ClickItem(fMidi->rgSaveTo, 5);
    for (auto answer : {ModalAnswerer::Press(QMessageBox::No), ModalAnswerer::Key(Qt::Key_Escape)}) {
        const auto boxes = Send({answer});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
        EXPECT_EQ(boxes[0].text, kNoFileText);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(boxes[0].defaultButton, QMessageBox::Yes);
        EXPECT_EQ(boxes[0].escapeButton, QMessageBox::No);
        EXPECT_FALSE(boxes[0].busyCursor);
        EXPECT_THAT(backend->Calls(), IsEmpty());
    }
}

TEST_F(OpenSendTest, NoFileYesAndNoneSendsNothingAtAll)
{
    ChoosePort(0);
    WatchCursor();
    // The port is chosen but the preset group is left at its first item, None, so agreeing to the
    // question still leaves nothing to send.
    const auto boxes = Send({ModalAnswerer::Press(QMessageBox::Yes)});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(backend->Calls(), IsEmpty());
}

TEST_F(OpenSendTest, EmptyFileCountsAsNoFile)
{
    Open(WriteFile("empty.syx", {}));
    // The load itself works, yet Send asks the same question as with no file at all.
    EXPECT_EQ(fMidi->SysExFile()->Size(), 0);
    ChoosePort(0);
    const auto boxes = Send({ModalAnswerer::Press(QMessageBox::No)});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kNoFileText);
}

// --- Send: the store sequence ---------------------------------------------------------------

struct StoreCase {
    // Both the item to click in the preset group and the number in the $store line, written there
    // as two upper-case hex digits: 10 gives $0A and 32 gives $20.
    int preset;
    int controller;  // item of "Controller Type": 0 BCR-2000, 1 BCF-2000
    // As BclLines gives them: index, blank, text. The first line depends on the controller, R1 for
    // item 0 and F1 for item 1.
    std::vector<std::string> lines;
};

TEST_F(OpenSendTest, NoFileYesAndAPresetSendsExactlyTheThreeBclMessages)
{
    ChoosePort(2);
    const std::vector<StoreCase> table = {
        {5, 1, {"0 $rev F1", "1 $store $05", "2 $end"}},
        {32, 0, {"0 $rev R1", "1 $store $20", "2 $end"}},
        {10, 0, {"0 $rev R1", "1 $store $0A", "2 $end"}},
        {1, 1, {"0 $rev F1", "1 $store $01", "2 $end"}},
    };
    for (const StoreCase& c : table) {
        SCOPED_TRACE("preset " + std::to_string(c.preset));
        // The cases share one window and one backend, so the calls of the case before have to go
        // first.
        backend->ClearCalls();
        // The preset comes before the controller, because the controller group is hidden until a
        // preset is chosen.
        ClickItem(fMidi->rgSaveTo, c.preset);
        ClickItem(fMidi->rgController, c.controller);
        WatchCursor();
        busyAtSend.clear();
        // The close box of the question goes on like Yes.
        Send({c.preset == 1 ? ModalAnswerer::CloseBox() : ModalAnswerer::Press(QMessageBox::Yes)});
        const auto sent = Sent();
        EXPECT_EQ(BclLines(sent), c.lines);
        ASSERT_EQ(sent.size(), 3u);
        size_t total = 0;
        for (const Bytes& m : sent)
            total += m.size();
        // Each message is 9 bytes, its text and the closing F7: 17 for the 7 characters of $rev,
        // 20 for the 10 of $store and 14 for the 4 of $end. The sum is the same in each case, as
        // the texts keep their lengths.
        EXPECT_EQ(total, 51u);
        EXPECT_THAT(PortsOf("long"), ElementsAre(2, 2, 2));
        EXPECT_THAT(busyAtSend, ElementsAre(true, true, true));
        // After a full sequence the window still holds the last line and its packet, while the
        // index has moved on to the number of messages sent.
        EXPECT_EQ(fMidi->BclLine(), "$end");
        EXPECT_EQ(fMidi->MessageIndex(), 3);
        EXPECT_EQ(Contents(fMidi->Packet()), sent.back());
    }
}

TEST_F(OpenSendTest, WorkedExampleByteForByte)
{
    ChoosePort(0);
    ClickItem(fMidi->rgSaveTo, 5);
    ClickItem(fMidi->rgController, 1);
    Send({ModalAnswerer::Press(QMessageBox::Yes)});
    // Seven fixed bytes, two index bytes running from 00 00 to 00 02, the text in ASCII, then F7.
    // The first text, 24 72 65 76 20 46 31, is "$rev F1".
    EXPECT_THAT(Sent(), ElementsAre(Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x00, 0x24, 0x72, 0x65, 0x76,
                                          0x20, 0x46, 0x31, 0xF7},
                                    Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x01, 0x24, 0x73, 0x74, 0x6F,
                                          0x72, 0x65, 0x20, 0x24, 0x30, 0x35, 0xF7},
                                    Bytes{0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, 0x00, 0x02, 0x24, 0x65, 0x6E, 0x64,
                                          0xF7}));
}

TEST_F(OpenSendTest, FileThenStoreSequenceWithPausesAfterEveryFileMessage)
{
    Open(WriteFile("three.syx", threeMessages));
    ChoosePort(1);
    ClickItem(fMidi->rgSaveTo, 7);
    WatchCursor();
    EXPECT_THAT(Send(), IsEmpty()) << "a loaded file is not asked about";
    const auto sent = Sent();
    // Three messages of the file, then three of the store sequence.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], (Bytes{0xF0, 0x01, 0xF7}));
    EXPECT_EQ(sent[1], (Bytes{0xF0, 0x02, 0x03, 0xF7}));
    EXPECT_EQ(sent[2], (Bytes{0xF0, 0x04, 0xF7}));
    EXPECT_EQ(BclLines(sent), (std::vector<std::string>{"0 $rev R1", "1 $store $07", "2 $end"}));
    EXPECT_THAT(busyAtSend, ElementsAre(true, true, true, true, true, true));
    // 15 ms after each message of the file, the last one included (a lower bound only).
    const auto calls = backend->Calls("long");
    // Each step measures from the end of one call to the begin of the next. With i = 3 that is the
    // gap between the file's last message and the first store message.
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_GE(calls[i].begin - calls[i - 1].end, std::chrono::milliseconds(15)) << "before message " << i + 1;
    EXPECT_EQ(Contents(fMidi->SysExFile()), threeMessages) << "the file is not changed";
}

TEST_F(OpenSendTest, SendTwiceSendsTheFileTwiceFromItsStart)
{
    Open(WriteFile("three.syx", threeMessages));
    ChoosePort(0);
    Send();
    Send();
    const auto sent = Sent();
    // No preset is chosen, so the six are the file's three messages twice; a second Send that
    // began where the first one ended would add none.
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(sent[i], sent[i + 3]);
    EXPECT_EQ(sent[0], (Bytes{0xF0, 0x01, 0xF7}));
}

TEST_F(OpenSendTest, MessagesAreCutAtEachF7Only)
{
    // Nine bytes give three messages. The F7 at the start is one by itself, and the two zero bytes
    // go out in front of the F0 that follows them, since F0 starts no new message.
    Open(WriteFile("odd.syx", {0xF7, 0xF0, 0x01, 0xF7, 0x00, 0x00, 0xF0, 0x02, 0xF7}));
    ChoosePort(0);
    Send();
    EXPECT_THAT(Sent(), ElementsAre(Bytes{0xF7}, Bytes{0xF0, 0x01, 0xF7}, Bytes{0x00, 0x00, 0xF0, 0x02, 0xF7}));
}

TEST_F(OpenSendTest, SendErrorOnTheSecondMessageStopsThereAndIsShown)
{
    Open(WriteFile("three.syx", threeMessages));
    ChoosePort(0);
    // With a preset chosen, store messages would follow the file, so the check on Sent() also
    // shows that the error stops those.
    ClickItem(fMidi->rgSaveTo, 3);
    const mmsys::MMRESULT code = mmsys::CodeForText("The MIDI cable came loose");
    const auto log = support::FailNthCall("midiOutLongMsg", 2, code);
    const auto boxes = Send();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Patchloft"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("The MIDI cable came loose."));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(boxes[0].busyCursor) << "the cursor is back before the error shows";
    EXPECT_THAT(Sent(), ElementsAre(Bytes{0xF0, 0x01, 0xF7})) << "nothing after the failed message";
    // The failed call is counted and no third one was tried. Sent() holds one message only, as the
    // failed one never reached the backend.
    EXPECT_EQ(log->Count("midiOutLongMsg"), 2);

    // The next Send starts again from the first byte.
    mmsys::SetFaultHook(nullptr);
    backend->ClearCalls();
    Send();
    // Three from the file and three from the store: neither the position in the file nor the
    // earlier error is carried over.
    EXPECT_EQ(Sent().size(), 6u);
}

TEST_F(OpenSendTest, AStoreMessageThatFailsIsNotCounted)
{
    // The store sequence alone; its second message fails: the index counts only the first.
    ChoosePort(0);
    ClickItem(fMidi->rgSaveTo, 3);
    const mmsys::MMRESULT code = mmsys::CodeForText("The MIDI cable came loose");
    const auto log = support::FailNthCall("midiOutLongMsg", 2, code);
    const auto boxes = Send({ModalAnswerer::Press(QMessageBox::Yes)});
    // The first box is the question about the missing file, the second is the error.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, QStringLiteral("The MIDI cable came loose."));
    EXPECT_EQ(BclLines(Sent()), (std::vector<std::string>{"0 $rev R1"}));
    // The line is set before its message is sent and the index is raised only after success. So
    // BclLine() already names the failed $store line while the index still stands at 1.
    EXPECT_EQ(fMidi->MessageIndex(), 1);
    EXPECT_EQ(fMidi->BclLine(), "$store $03");
    mmsys::SetFaultHook(nullptr);
}

TEST_F(OpenSendTest, TrailingBytesAreNotSentAndReportedAfterTheStore)
{
    Open(WriteFile("cut.syx", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03}));
    ChoosePort(0);
    ClickItem(fMidi->rgSaveTo, 2);
    const auto boxes = Send();
    const auto sent = Sent();
    // One whole message from the file and the three store messages; the three bytes F0 02 03 left
    // at the end hold nothing back.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (Bytes{0xF0, 0x01, 0xF7}));
    EXPECT_EQ(BclLines(sent), (std::vector<std::string>{"0 $rev R1", "1 $store $02", "2 $end"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("3 bytes after the last F7"))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("cut short")));
    EXPECT_FALSE(boxes[0].busyCursor);

    // A SysEx file with no F7 at all sends nothing of itself and says so.
    Open(WriteFile("none.syx", {0xF0, 0x42}));
    // Without this the four messages of the first Send would still be in Sent().
    backend->ClearCalls();
    fMidi->rgSaveTo->setItemIndex(0);
    // With None chosen and no F7 in the file nothing is sent, and the warning is the only box: the
    // file is not empty, so the question does not come.
    const auto only = Send();
    EXPECT_THAT(Sent(), IsEmpty());
    ASSERT_EQ(only.size(), 1u);
    EXPECT_TRUE(only[0].text.startsWith(QStringLiteral("2 bytes after the last F7"))) << only[0].text.toStdString();
}

// --- Save To Preset and Controller Type ------------------------------------------------------

TEST_F(OpenSendTest, ControllerTypeShowsOnlyWhileAPresetIsChosenAndKeepsItsChoice)
{
    // The window starts with None chosen, so the group is hidden from the beginning.
    EXPECT_FALSE(fMidi->rgController->isVisible());
    ClickItem(fMidi->rgSaveTo, 4);
    EXPECT_TRUE(fMidi->rgController->isVisible());
    ClickItem(fMidi->rgController, 1);
    ClickItem(fMidi->rgSaveTo, 0);
    EXPECT_FALSE(fMidi->rgController->isVisible());
    EXPECT_EQ(fMidi->rgController->ItemIndex(), 1) << "kept while hidden";
    ClickItem(fMidi->rgSaveTo, 20);
    EXPECT_TRUE(fMidi->rgController->isVisible());
    EXPECT_EQ(fMidi->rgController->ItemIndex(), 1);
    // By keyboard as well.
    fMidi->rgSaveTo->Button(20)->setFocus();
    // The key goes to whichever widget has the focus, as for a user. Down moves the choice from 20
    // to 21, and the controller group has to stay visible through that change.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(fMidi->rgSaveTo->ItemIndex(), 21);
    EXPECT_TRUE(fMidi->rgController->isVisible());
}

TEST_F(OpenSendTest, NoneSendsNoBclMessageWhateverTheControllerShows)
{
    Open(WriteFile("one.syx", {0xF0, 0x05, 0xF7}));
    ChoosePort(0);
    ClickItem(fMidi->rgSaveTo, 9);
    // Clicked while a preset is still chosen, as the group is hidden otherwise. Its choice
    // survives the return to None and must not bring out store messages.
    ClickItem(fMidi->rgController, 1);
    ClickItem(fMidi->rgSaveTo, 0);
    Send();
    EXPECT_THAT(Sent(), ElementsAre(Bytes{0xF0, 0x05, 0xF7}));
}

}  // namespace

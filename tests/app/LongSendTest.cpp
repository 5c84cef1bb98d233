// A long Send through the real window: the transmission runs on a worker while the window
// keeps its event loop; the progress dialog, Cancel, clicks made meanwhile, the close box, and
// an error part-way. The test backend makes each send slow; a fault hook on the worker lets a
// test act at an exact message.
#include "AppTestSupport.h"

#include "CriticalSection.h"
#include "Loader.h"
#include "MmSystem.h"
#include "SendRunner.h"

#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using apptest::SeenBox;
using apptest::WindowTest;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using testing::IsEmpty;

namespace {

// `count` messages F0 7D <i> ... F7 of growing length (5 + i % 7 bytes).
Bytes MakeFile(int count, std::vector<int64_t>* lengths = nullptr)
{
    // Message 8, for example, is F0 7D 08 00 01 F7: 8 % 7 = 1 gives one filler byte, so 6 bytes in
    // all. The varying lengths make a cut or shifted message show up in a comparison.
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        const size_t before = bytes.size();
        // SysEx data bytes must stay below 80 hex, so the number is masked and starts again at 0
        // after 127.
        bytes.insert(bytes.end(), {0xF0, 0x7D, static_cast<uint8_t>(i & 0x7F)});
        for (int j = 0; j < i % 7; ++j)
            bytes.push_back(static_cast<uint8_t>(j));
        bytes.insert(bytes.end(), {0x01, 0xF7});
        // Lengths are appended, not replaced. A length depends only on the message's index, so the
        // front of the vector stays right for a file made again with the same count.
        if (lengths != nullptr)
            lengths->push_back(static_cast<int64_t>(bytes.size() - before));
    }
    return bytes;
}

// Tells the messages of the store sequence from those of the test file, which do not parse as BCL
// lines.
bool IsBcl(const Bytes& m)
{
    return bcl::ParseBclLine(m).has_value();
}

// Holds the worker at the start of chosen SysEx sends until the GUI side lets it go.
class Gate {
public:
    // From now on the worker waits at the start of send number `message` (1-based).
    explicit Gate(int message) : FAt(message)
    {
        // The hook runs on the sending thread and returns no code, so it delays a call without
        // making it fail. It is process-wide: setting it replaces any hook set before.
        mmsys::SetFaultHook([this](const char* call) -> std::optional<mmsys::MMRESULT> {
            if (std::string(call) != "midiOutLongMsg")
                return std::nullopt;
            std::unique_lock lock(FMutex);
            // The counter equals FAt only once, so later sends pass freely, also those of a second
            // Send while the gate still exists.
            if (++FCalls == FAt) {
                FReached = true;
                // Waiting releases the mutex, so the GUI thread can call Reached and Open
                // meanwhile. The limit of 10 s lets a test whose GUI side never opens the gate go
                // on to its checks instead of hanging.
                FWake.wait_for(lock, 10s, [this] { return FOpen; });
            }
            return std::nullopt;
        });
    }
    // The hook holds a pointer to this object, so it must be gone before the members are.
    ~Gate() { mmsys::SetFaultHook(nullptr); }
    // Stays true after Open; a test that must act once keeps a flag of its own.
    bool Reached()
    {
        const std::lock_guard lock(FMutex);
        return FReached;
    }
    void Open()
    {
        {
            const std::lock_guard lock(FMutex);
            FOpen = true;
        }
        FWake.notify_all();
    }

private:
    int FAt;
    // Guards the three members below it that change, which both threads use. FAt is set before the
    // hook is installed and not changed afterwards.
    std::mutex FMutex;
    std::condition_variable FWake;
    int FCalls = 0;
    bool FReached = false;
    bool FOpen = false;
};

// Runs `tick` every 10 ms on the GUI thread while it lives.
class Ticker {
public:
    // Ticks arrive whenever an event loop runs on this thread, also a nested one. Whatever the
    // callback refers to must outlive the ticker, so tests declare it after their local variables.
    explicit Ticker(std::function<void()> tick)
    {
        QObject::connect(&FTimer, &QTimer::timeout, std::move(tick));
        FTimer.start(10);
    }

private:
    QTimer FTimer;
};

// Null when no send is under way and also while a send has no dialog yet. Ask again at each tick
// instead of keeping the pointer, since the dialog goes away with the send.
TSendProgressDialog* Dialog()
{
    return fMidi->Sending() != nullptr ? fMidi->Sending()->Dialog() : nullptr;
}

// Tests call Prepare first, then start a send, and compare what the backend got with Prefix.
// Checks made during the send run from a Ticker, because the click on Send does not return before
// the send is over.
class LongSendTest : public WindowTest {
protected:
    void Open(const std::string& path)
    {
        ModalAnswerer answers;
        answers.Then(ModalAnswerer::Choose(QString::fromStdString(path)));
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
        // Loading a good file shows no message box. The assertion leaves only Open, so a failure
        // is recorded and the caller still goes on.
        ASSERT_THAT(answers.Boxes(), IsEmpty());
    }
    // Loads a file of `count` messages, chooses port 0 and, when `preset` > 0, that preset;
    // every send then takes `delay`.
    void Prepare(int count, int preset, std::chrono::milliseconds delay)
    {
        file = MakeFile(count, &lengths);
        Open(WriteFile("long.syx", file));
        ClickItem(fMidi->rgMidiOut, 0);
        if (preset > 0)
            ClickItem(fMidi->rgSaveTo, preset);
        // Choosing the port already opened it, so the record is cleared afterwards; later checks
        // for open and close calls then see only what the send itself caused.
        backend->ClearCalls();
        // Set last, so that only the sends under test are slowed.
        backend->SetSendDelay(delay);
    }
    // Presses Send; gives the boxes seen. The cursor is back when it returns.
    std::vector<SeenBox> Send(std::vector<ModalAnswerer::Action> actions = {})
    {
        ModalAnswerer answers;
        for (auto& a : actions)
            answers.Then(std::move(a));
        // Returns only after the send has ended and any box at its end has been answered, which is
        // why the checks below can follow directly.
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor is back";
        EXPECT_EQ(fMidi->Sending(), nullptr);
        return answers.Boxes();
    }
    // The first `count` messages of the file.
    std::vector<Bytes> Prefix(int count) const
    {
        // Cuts the file by the recorded lengths: for a count of 2, bytes 0 to 4 and then 5 to 10.
        // count must not exceed the number of messages made.
        std::vector<Bytes> out;
        int64_t at = 0;
        for (int i = 0; i < count; ++i) {
            out.emplace_back(file.begin() + at, file.begin() + at + lengths[static_cast<size_t>(i)]);
            at += lengths[static_cast<size_t>(i)];
        }
        return out;
    }

    Bytes file;
    std::vector<int64_t> lengths;
};

// --- The event loop runs; the dialog and its counts ----------------------------------------------

TEST_F(LongSendTest, WindowKeepsItsEventLoopAndTheDialogCountsUp)
{
    const int count = 30;
    Prepare(count, 0, 20ms);
    int ticks = 0;
    int paints = 0;
    bool dialogSeen = false;
    bool busyOverDialog = false;
    QString what;
    std::vector<int> counts;
    std::vector<QString> bytesTexts;
    std::vector<int> bars;
    Ticker ticker([&] {
        ++ticks;
        // Asks for a repaint at each tick. An unchanged window would have no reason to paint, and
        // the paint count would say nothing about the event loop.
        fMidi->update();
        if (TSendProgressDialog* dialog = Dialog(); dialog != nullptr && dialog->isVisible()) {
            dialogSeen = true;
            what = dialog->What()->text();
            busyOverDialog = QGuiApplication::overrideCursor() != nullptr &&
                             QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
            const QString text = dialog->Messages()->text();  // "Sent k of 30 messages"
            // Field 1 of the text split at spaces: "7" in "Sent 7 of 30 messages".
            counts.push_back(text.section(QLatin1Char(' '), 1, 1).toInt());
            EXPECT_TRUE(text.endsWith(QStringLiteral(" of 30 messages"))) << text.toStdString();
            // Stored in the same tick as the count, so that entry i of both lists describes one
            // moment and they can be compared in pairs after the send.
            bytesTexts.push_back(dialog->Bytes()->text());
            bars.push_back(dialog->Bar()->value());
            EXPECT_TRUE(dialog->TimeLeft()->text().startsWith(QStringLiteral("About "))) << "time left";
        }
    });
    // Returns false for each event, so the window still handles it. It sees the window's own paint
    // events, not those of its child controls.
    struct PaintCounter : QObject {
        int* paints;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter;
    counter.paints = &paints;
    fMidi->installEventFilter(&counter);

    EXPECT_THAT(Send(), IsEmpty());
    fMidi->removeEventFilter(&counter);

    EXPECT_EQ(backend->Calls("long").size(), static_cast<size_t>(count)) << "the whole file, once";
    // The 20 ms delay alone makes 30 sends last 600 ms, time for 60 ticks of 10 ms. A bound of 20
    // leaves room for a busy machine but still fails if the loop is blocked.
    EXPECT_GE(ticks, 20) << "a timer fired all through the send (it takes over a second)";
    EXPECT_GE(paints, 5) << "the window repainted";
    ASSERT_TRUE(dialogSeen);
    EXPECT_EQ(what, QStringLiteral("long.syx to Synth A"));
    EXPECT_TRUE(busyOverDialog);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_LT(counts.front(), counts.back()) << "the count moved on";
    // The bytes go with the count of the same moment.
    int64_t total = 0;
    for (int64_t l : lengths)
        total += l;
    // Adds up the lengths of the messages counted so far: at 3 messages 5 + 6 + 7 = 18, and the
    // whole file has 235, so "Sent 3 of 30 messages" must stand beside "18 of 235 bytes".
    for (size_t i = 0; i < counts.size(); ++i) {
        int64_t sent = 0;
        for (int m = 0; m < counts[i]; ++m)
            sent += lengths[static_cast<size_t>(m)];
        EXPECT_EQ(bytesTexts[i], QStringLiteral("%1 of %2 bytes").arg(sent).arg(total));
    }
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
    EXPECT_FALSE(Dialog() != nullptr) << "gone with the send";
}

TEST_F(LongSendTest, ShortSendNeverShowsTheDialog)
{
    Prepare(3, 4, 0ms);
    bool shown = false;
    // Looks for the dialog object itself, not only a visible one, so even a dialog made and left
    // hidden fails the test.
    Ticker ticker([&] { shown = shown || Dialog() != nullptr; });
    EXPECT_THAT(Send(), IsEmpty());
    EXPECT_FALSE(shown);
    EXPECT_EQ(backend->Calls("long").size(), 6u) << "three messages and the store sequence";
}

// The remaining time is one 15 ms pause per unsent message, plus the pause after the message just
// sent, plus 320 us per unsent byte. At 4 of 10 messages and 40 of 100 bytes that is 7 * 15 ms +
// 60 * 320 us = 124.2 ms, shown as 0.1 s.
TEST(SendProgressText, TimeLeftFromThePausesAndTheCableRate)
{
    struct Case {
        loader::SendProgress progress;
        std::chrono::microseconds left;
        const char* text;
    };
    // The long rows check the rounding to whole seconds: 7000 pauses make 105 s and 280000 bytes
    // 89.6 s, together 194.6 s, shown as 3 min 15 s.
    const std::vector<Case> table = {
        // Nothing sent yet: 10 pauses and 100 bytes at 320 us.
        {{0, 10, 0, 100}, 10 * 15000us + 100 * 320us, "About 0.2 s left"},
        // After message 4 of 10: its pause and six more, 60 bytes.
        {{4, 10, 40, 100}, 7 * 15000us + 60 * 320us, "About 0.1 s left"},
        // The last message sent: only its pause.
        {{10, 10, 100, 100}, 15000us, "About 0.0 s left"},
        // 7000 lines of about 40 bytes.
        {{0, 7000, 0, 280000}, 7000 * 15000us + 280000 * 320us, "About 3 min 15 s left"},
        {{1000, 7000, 40000, 280000}, 6001 * 15000us + 240000 * 320us, "About 2 min 47 s left"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(TSendProgressDialog::Remaining(c.progress), c.left) << c.text;
        EXPECT_EQ(TSendProgressDialog::TimeLeftText(c.progress), QString::fromLatin1(c.text));
    }
    // Values just below a change of format: 9.96 s rounds up to 10 and must not appear as "10.0
    // s", and 59.6 s must become a full minute, not "60 s".
    EXPECT_EQ(TSendProgressDialog::FormatDuration(9960ms), QStringLiteral("10 s"));
    EXPECT_EQ(TSendProgressDialog::FormatDuration(59600ms), QStringLiteral("1 min 00 s"));
    EXPECT_EQ(TSendProgressDialog::MessagesText({12, 200, 0, 0}), QStringLiteral("Sent 12 of 200 messages"));
    EXPECT_EQ(TSendProgressDialog::BytesText({0, 0, 3400, 20000}), QStringLiteral("3400 of 20000 bytes"));
}

TEST_F(LongSendTest, WorkerHoldsTheLockForTheWholeSend)
{
    Prepare(10, 3, 5ms);
    // Another thread asks for FLock once the first message is out; it gets it only after the
    // last message of the store sequence.
    std::thread other;
    std::atomic<bool> got{false};
    // Not atomic: it is read only after join(), which makes the other thread's write visible here.
    mmsys::VirtualBackend::Clock::time_point gotAt;
    Ticker ticker([&] {
        // joinable() turns true once the thread is started, so only one is made. Waiting for a
        // first recorded send makes sure the worker already has the lock when the other thread
        // asks for it.
        if (other.joinable() || backend->Calls("long").empty())
            return;
        other = std::thread([&] {
            const std::lock_guard hold(*fMidi->Lock());
            // Taken after the lock was obtained, on the backend's own clock, so it can be compared
            // with the end time of the last call.
            gotAt = mmsys::VirtualBackend::Clock::now();
            got = true;
        });
    });
    EXPECT_THAT(Send(), IsEmpty());
    ASSERT_TRUE(other.joinable());
    other.join();
    ASSERT_TRUE(got.load());
    const auto calls = backend->Calls("long");
    // Ten messages of the file and three of the store sequence.
    ASSERT_EQ(calls.size(), 13u);
    // Had the lock been released between messages, the other thread could have got it before the
    // last call ended.
    EXPECT_GE(gotAt, calls.back().end);
}

// --- Cancel ------------------------------------------------------------------------------------

struct CancelCase {
    const char* name;
    int k;       // Cancel while message k is being sent
    int preset;  // 0: none
    // Called on the GUI thread with the dialog visible and the worker held inside message k.
    std::function<void(TSendProgressDialog*)> cancel;
};

TEST_F(LongSendTest, CancelDuringMessageKSendsExactlyKMessagesAndNoStoreSequence)
{
    const int count = 12;
    const std::vector<CancelCase> table = {
        {"the button, message 1", 1, 5, [](TSendProgressDialog* d) { QTest::mouseClick(d->CancelButton(), Qt::LeftButton); }},
        {"Escape, message 4", 4, 9, [](TSendProgressDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"the dialog's close box, message 7", 7, 0, [](TSendProgressDialog* d) { d->close(); }},
        {"the button, the last message", count, 2,
         [](TSendProgressDialog* d) { QTest::mouseClick(d->CancelButton(), Qt::LeftButton); }},
    };
    for (const CancelCase& c : table) {
        SCOPED_TRACE(c.name);
        // Fresh windows and a fresh backend for each row, so the port, the preset and the recorded
        // calls of the row before do not carry over.
        Start({"Synth A", "Synth B", "Synth C"});
        Prepare(count, c.preset, 5ms);
        // Holds message k at its start, so that the cancel falls within that message whatever the
        // speed of the machine.
        Gate gate(c.k);
        bool cancelled = false;
        bool buttonOff = false;
        Ticker ticker([&] {
            TSendProgressDialog* dialog = Dialog();
            // Both conditions are needed: the dialog appears only some time after the send begins,
            // and the worker must have arrived at message k. The gate keeps the worker there until
            // the dialog is up, although the sends themselves are short.
            if (cancelled || dialog == nullptr || !dialog->isVisible() || !gate.Reached())
                return;
            // Set before cancelling, so that a tick arriving while the click is handled does not
            // cancel a second time.
            cancelled = true;
            c.cancel(dialog);
            // Read before the gate opens; once the worker goes on, the send can end and take the
            // dialog with it.
            buttonOff = !dialog->CancelButton()->isEnabled();
            gate.Open();
        });
        const auto boxes = Send();
        ASSERT_TRUE(cancelled);
        EXPECT_TRUE(buttonOff) << "Cancel is taken once";
        const auto sent = Sent();
        // The message already begun is finished, so cancelling in message 4 sends messages 1 to 4
        // whole and nothing of the fifth.
        EXPECT_EQ(sent, Prefix(c.k)) << "exactly the first k messages, none cut";
        EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), IsBcl)) << "no store sequence";
        if (c.k == count && c.preset == 0) {
            EXPECT_THAT(boxes, IsEmpty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Send cancelled"));
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
        // In the row for the last message the text says 12 of 12 went out. There is still a box,
        // because the store sequence was left out and the preset not stored.
        QString text = QStringLiteral("Send cancelled: %1 of %2 messages went out.").arg(c.k).arg(count);
        if (c.preset > 0)
            text += QStringLiteral("\nThe preset was not stored.");
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_FALSE(boxes[0].busyCursor);
        EXPECT_EQ(fMidi->OutputIndex(), 0) << "the port stays open";

        // The next Send goes to its end as usual.
        backend->ClearCalls();
        // The gate and the ticker are still there, but the gate's count is already past k and the
        // cancelled flag is set, so neither acts on this second send.
        backend->SetSendDelay(0ms);
        EXPECT_THAT(Send(), IsEmpty());
        // The store sequence adds three messages when a preset is chosen.
        EXPECT_EQ(Sent().size(), static_cast<size_t>(count + (c.preset > 0 ? 3 : 0)));
    }
}

// --- Input during a send -------------------------------------------------------------------------

TEST_F(LongSendTest, ClicksDuringASendChangeNothingAfterwards)
{
    const int count = 25;
    Prepare(count, 0, 20ms);
    const int saveTo = fMidi->rgSaveTo->ItemIndex();
    int clicks = 0;
    bool dialogWasUp = false;
    Ticker ticker([&] {
        // Clicks only while a send is under way: before or after it the same clicks would really
        // open dialogs and change the port.
        if (fMidi->Sending() == nullptr)
            return;
        ++clicks;
        // Before the dialog shows and while it does.
        dialogWasUp = dialogWasUp || Dialog() != nullptr;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        ClickItem(fMidi->rgMidiOut, 2);
        ClickItem(fMidi->rgSaveTo, 6);
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
        QTest::mouseClick(fMidi->bAbout, Qt::LeftButton);
        QTest::keyClick(fMidi->btnSendSysex, Qt::Key_Space);
    });
    // Would answer a file dialog or an About box if a click got through, so the test fails on the
    // counts below instead of being stuck in an open window.
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    EXPECT_GE(clicks, 10);
    EXPECT_TRUE(dialogWasUp);
    // Whatever was clicked is not handled later either.
    QTest::qWait(200);
    EXPECT_THAT(answers.Boxes(), IsEmpty());
    EXPECT_EQ(answers.OtherModals(), 0) << "neither the file dialog nor the About box";
    EXPECT_EQ(Sent(), Prefix(count)) << "the file once";
    // Prepare cleared the record after the port was opened, so an empty list means that the click
    // on port 2 neither opened nor closed anything.
    EXPECT_THAT(PortsOf("open-out"), IsEmpty());
    EXPECT_THAT(PortsOf("close-out"), IsEmpty());
    EXPECT_EQ(fMidi->OutputIndex(), 0);
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), 0);
    EXPECT_EQ(fMidi->rgSaveTo->ItemIndex(), saveTo);
    EXPECT_FALSE(fMidi->rgController->isVisible());
}

TEST_F(LongSendTest, CloseBoxDuringASendEndsTheProgramAfterTheCurrentMessage)
{
    const int count = 20;
    Prepare(count, 3, 5ms);
    // Holds message 6 until the window has been told to close, so the close falls within that
    // message and exactly six go out.
    Gate gate(6);
    bool closed = false;
    Ticker ticker([&] {
        if (closed || !gate.Reached())
            return;
        closed = true;
        fMidi->close();
        gate.Open();
    });
    ModalAnswerer answers;
    // Queued, so that the click is handled inside Application->Run() below. The send then runs
    // within the program's main loop, whose end is what the test is about.
    QTimer::singleShot(0, fMidi, [] { QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton); });
    Application->Run();  // returns once the program is told to end
    ASSERT_TRUE(closed);
    EXPECT_EQ(Sent(), Prefix(6)) << "the current message went out whole, nothing after it";
    EXPECT_THAT(answers.Boxes(), IsEmpty()) << "it just ends";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_THAT(PortsOf("close-out"), IsEmpty()) << "the port closes with the windows";
    // The list was empty just before, so the one close of port 0 seen next comes from destroying
    // the windows. TearDown calls DestroyForms again, then with no windows left.
    Application->DestroyForms();
    EXPECT_THAT(PortsOf("close-out"), testing::ElementsAre(0));
}

TEST_F(LongSendTest, CloseBoxThenASendErrorStillEndsTheProgramWithoutABox)
{
    Prepare(10, 0, 5ms);
    const mmsys::MMRESULT code = mmsys::CodeForText("The MIDI cable came loose");
    // Both values are shared between the hook on the worker and the ticker on the GUI thread,
    // hence atomic.
    std::atomic<int> sends{0};
    std::atomic<bool> closed{false};
    // Message 3 waits for the close box and then fails.
    mmsys::SetFaultHook([&](const char* call) -> std::optional<mmsys::MMRESULT> {
        // The name is compared first, so only SysEx sends are counted.
        if (std::string(call) != "midiOutLongMsg" || ++sends != 3)
            return std::nullopt;
        // Waits at most 1000 * 5 ms = 5 s, so that a close which never comes cannot hold the
        // worker forever.
        for (int i = 0; i < 1000 && !closed.load(); ++i)
            std::this_thread::sleep_for(5ms);
        return code;
    });
    Ticker ticker([&] {
        // A count of 3 means the worker is waiting in the hook. The flag is set only after close()
        // returns, so the error always comes after the request to end.
        if (!closed.load() && sends.load() == 3) {
            fMidi->close();
            closed = true;
        }
    });
    ModalAnswerer answers;
    QTimer::singleShot(0, fMidi, [] { QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton); });
    Application->Run();
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    mmsys::SetFaultHook(nullptr);
    ASSERT_TRUE(closed.load());
    // The third send failed in the hook and did not reach the backend, so only two messages are
    // recorded.
    EXPECT_EQ(Sent(), Prefix(2));
    EXPECT_THAT(answers.Boxes(), IsEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// --- An error on the worker --------------------------------------------------------------------

TEST_F(LongSendTest, ErrorOnMessage2Of3ShowsItsTextWithTheCursorBack)
{
    // A preset is chosen so that a store sequence would follow the file; the test can then show
    // that the error also stops that.
    Prepare(3, 7, 0ms);
    const mmsys::MMRESULT code = mmsys::CodeForText("The MIDI cable came loose");
    std::atomic<int> sends{0};
    mmsys::SetFaultHook([&sends, code](const char* call) -> std::optional<mmsys::MMRESULT> {
        if (std::string(call) == "midiOutLongMsg" && ++sends == 2) {
            // Slow enough for the dialog to be up when the error comes.
            std::this_thread::sleep_for(2 * TSendRunner::kDialogDelay);
            return code;
        }
        return std::nullopt;
    });
    bool dialogSeen = false;
    Ticker ticker([&] { dialogSeen = dialogSeen || (Dialog() != nullptr && Dialog()->isVisible()); });
    bool dialogGoneAtBox = false;
    const auto boxes = Send({[&](QWidget* modal) {
        // Runs while the error box is on the screen: by then the send object, and the dialog with
        // it, must already be gone.
        dialogGoneAtBox = fMidi->Sending() == nullptr;
        ModalAnswerer::Press(QMessageBox::Ok)(modal);
    }});
    mmsys::SetFaultHook(nullptr);
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(dialogGoneAtBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Patchloft"));
    // The full stop is not part of the error text given above; the box adds it.
    EXPECT_EQ(boxes[0].text, QStringLiteral("The MIDI cable came loose."));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(boxes[0].busyCursor);
    EXPECT_EQ(Sent(), Prefix(1)) << "the first message only: neither the third nor the store sequence";
    // Counts attempts, including the one that failed: a third message was not even tried. Sent()
    // alone could not show this, as failed sends are missing from it.
    EXPECT_EQ(sends.load(), 2);
}

}  // namespace

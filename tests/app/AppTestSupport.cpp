/*
 * Answers modal windows from a polling timer while the code under test is blocked in them, and
 * builds the two windows over a virtual MIDI backend for each test. Poll notices a visible modal
 * window, records it, marks it as seen and posts the next queued answer, or a fallback, to the
 * event loop. An answerer must therefore exist before the call that opens the window. The windows,
 * the port lists and the installed backend are shared by the whole process, so Start first runs
 * Stop, and TearDown takes everything down again.
 */
#include "AppTestSupport.h"

#include "PortLists.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextDocument>

#include <fstream>
#include <unistd.h>

namespace apptest {

// A modal window runs an event loop of its own, which keeps delivering timers; that is how Poll
// gets called while the test waits in the call that opened the window.
ModalAnswerer::ModalAnswerer()
{
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
}

// Stops the polling only. An answer already posted holds the window and the action, not this
// object, and can still run.
ModalAnswerer::~ModalAnswerer()
{
    FTimer.stop();
}

// One action is used up per window noticed, message box or not, in the order queued.
ModalAnswerer& ModalAnswerer::Then(Action action)
{
    FActions.push_back(std::move(action));
    return *this;
}

// With AutoText, "<b>Hi</b>" reads as "Hi"; with PlainText the tags stay visible and are returned
// as they are.
QString ReadText(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

void ModalAnswerer::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // Each window once (a new box may well sit at the address of the one before).
    if (modal == nullptr || !modal->isVisible() || modal->property("apptest-seen").toBool())
        return;
    // Marked before the answer is posted, since the timer may fire again before that answer runs
    // and would otherwise use up a second action on the same window.
    modal->setProperty("apptest-seen", true);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.read = ReadText(box->text(), box->textFormat());
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        // Without a default or escape button the pointer is null and the field keeps NoButton.
        if (box->defaultButton() != nullptr)
            seen.defaultButton = box->standardButton(box->defaultButton());
        if (box->escapeButton() != nullptr)
            seen.escapeButton = box->standardButton(box->escapeButton());
        seen.busyCursor = QGuiApplication::overrideCursor() != nullptr;
        FBoxes.push_back(seen);
    } else {
        ++FOthers;
    }
    // Stays empty when the queue has run out; the posted call then takes the fallback for the kind
    // of window.
    Action action;
    if (!FActions.empty()) {
        action = std::move(FActions.front());
        FActions.pop_front();
    }
    // Answered from the event loop, after this timer's call has returned.
    QTimer::singleShot(0, modal, [modal, action] {
        // A dialog that is shown again later (the About box) is answered again then.
        const auto again = qScopeGuard([modal] { modal->setProperty("apptest-seen", false); });
        // The window is the timer's context object, so this does not run if the window was
        // destroyed first.
        if (action) {
            action(modal);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->escapeButton() != nullptr)
                box->escapeButton()->click();
            else if (!box->buttons().isEmpty())
                box->buttons().front()->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
}

ModalAnswerer::Action ModalAnswerer::Press(QMessageBox::StandardButton button)
{
    return [button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // A failed assertion leaves only this action. The box stays up, its mark is cleared, and
        // Poll treats it as new with the next answer or the fallback.
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->button(button), nullptr) << "no such button";
        box->button(button)->click();
    };
}

ModalAnswerer::Action ModalAnswerer::Key(Qt::Key key)
{
    // The key goes to the window itself, not to the child that has the focus, so a dialog handles
    // Enter and Escape as its own.
    return [key](QWidget* modal) { QTest::keyClick(modal, key); };
}

ModalAnswerer::Action ModalAnswerer::CloseBox()
{
    return [](QWidget* modal) { modal->close(); };
}

ModalAnswerer::Action ModalAnswerer::Choose(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Typed into the name field, as a user does.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The name belongs to the file dialog Qt draws itself; a native one has no such child.
        ASSERT_NE(edit, nullptr);
        edit->setText(path);
        // QFileDialog declares accept() protected, while it is public in QDialog; the call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    };
}

ModalAnswerer::Action ModalAnswerer::Cancel()
{
    return [](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    };
}

void ClickItemNow(TRadioGroup* group, int index)
{
    QRadioButton* button = group->Button(index);
    ASSERT_NE(button, nullptr);
    // Near the left edge, on the indicator: a radio button ignores clicks on the empty space
    // beside its text, which the middle of a wide button may be.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

void ClickItem(TRadioGroup* group, int index)
{
    ClickItemNow(group, index);
    if (fMidi != nullptr && group == fMidi->rgMidiOut) {
        EXPECT_TRUE(QTest::qWaitFor([] { return !fMidi->Relisting(); }, 20000)) << "the ports are still being listed";
    }
}

void WindowTest::SetUp()
{
    temp = std::make_unique<support::TempDir>("patchloft-app");
    dir = temp->Path();
    Start({"Synth A", "Synth B", "Synth C"});
}

void WindowTest::TearDown()
{
    // The windows go first, while the backend they use is still installed, because destroying them
    // closes the open port. A fault hook left by the test is still in force during this.
    Stop();
    mmsys::SetFaultHook(nullptr);
    mmsys::SetBackends({});
    temp.reset();
}

void WindowTest::Start(const std::vector<std::string>& ports)
{
    Stop();
    support::FreePortLists();
    backend = std::make_shared<mmsys::VirtualBackend>(ports);
    // Installed before the windows are made, so that their MIDI calls reach this backend from the
    // start.
    mmsys::SetBackends({backend});
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    // Keyboard focus needs an active window, so it is set here explicitly.
    QApplication::setActiveWindow(fMidi);
}

void WindowTest::Stop()
{
    ModalAnswerer answerer;  // a FormDestroy error box is answered too
    Application->DestroyForms();
    support::FreePortLists();
}

std::string WindowTest::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    return temp->Write(name, bytes);
}

// Holds only the sends the backend got: one that a fault hook made fail does not appear.
std::vector<std::vector<uint8_t>> WindowTest::Sent() const
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& call : backend->Calls("long"))
        out.push_back(call.bytes);
    return out;
}

std::vector<int> WindowTest::PortsOf(const std::string& op) const
{
    std::vector<int> out;
    for (const auto& call : backend->Calls(op))
        out.push_back(call.port);
    return out;
}

}  // namespace apptest

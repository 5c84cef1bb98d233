// Driving the real window in tests: the application object of the test program, modal boxes
// and dialogs answered by the test (never left open), clicks on radio group items, and the
// main window over the in-process test backend.
#pragma once

#include "About.h"
#include "Application.h"
#include "Backend.h"
#include "Main.h"
#include "Midi.h"
#include "RadioGroup.h"
#include "TestSupport.h"
#include "backends/virtual/VirtualBackend.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <ostream>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Readable Qt strings in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& s : list)
        *os << ' ' << '"' << s.toStdString() << '"';
    *os << " }";
}

namespace apptest {

// One modal box as the test saw it.
struct SeenBox {
    QString title;
    QString text;
    QString read;  // what a reader sees of the text: markup in it rendered, when Qt renders it
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
    bool busyCursor = false;  // an override cursor was set while it showed
};

// What a reader sees of `text` in a widget of text format `format` (a label, a message box, a
// tooltip with AutoText): the text itself, or what its markup renders to when Qt takes it as
// markup.
QString ReadText(const QString& text, Qt::TextFormat format = Qt::AutoText);

// Answers the modal windows that open while it lives, in order, with the actions given; a
// box without an action left gets Escape, then its first button, so nothing stays open.
class ModalAnswerer {
public:
    using Action = std::function<void(QWidget* modal)>;

    ModalAnswerer();
    ~ModalAnswerer();

    // Queues the next answer.
    ModalAnswerer& Then(Action action);
    std::vector<SeenBox> Boxes() const { return FBoxes; }
    // Modal windows other than message boxes that were seen (file dialogs, the About box).
    int OtherModals() const { return FOthers; }

    // Actions.
    static Action Press(QMessageBox::StandardButton button);
    static Action Key(Qt::Key key);
    static Action CloseBox();
    static Action Choose(const QString& path);  // types a name in the file dialog and accepts
    static Action Cancel();                     // rejects a dialog

private:
    void Poll();

    QTimer FTimer;
    std::deque<Action> FActions;
    std::vector<SeenBox> FBoxes;
    int FOthers = 0;
};

// Clicks item `index` of `group` with the mouse, on its indicator. On "Midi Out" of the main
// window, a port clicked while the ports are being listed is chosen once they have been: then it
// goes on handling events until that is done (a box it shows is there meanwhile).
void ClickItem(TRadioGroup* group, int index);
// The click alone, for a test that looks at the window while such a choice waits.
void ClickItemNow(TRadioGroup* group, int index);

// The main window and the About box as the program makes them, over the test backend.
class WindowTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the windows anew with these output ports.
    void Start(const std::vector<std::string>& ports);
    void Stop();
    // A file of this test's own; gives its full path.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // The SysEx buffers the backend got, in order.
    std::vector<std::vector<uint8_t>> Sent() const;
    // The backend's calls of one kind ("open-out", "close-out", "long").
    std::vector<int> PortsOf(const std::string& op) const;

    std::shared_ptr<mmsys::VirtualBackend> backend;
    // This test's own folder, removed after it.
    std::unique_ptr<support::TempDir> temp;
    std::filesystem::path dir;
};

}  // namespace apptest

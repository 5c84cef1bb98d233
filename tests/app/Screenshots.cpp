// Renders the main window and the About box offscreen to PNG files, for looking at the layout:
//   patchloft-screenshots <folder>   writes <folder>/main.png, about.png, outcome.png, progress.png
//                                    and many-ports.png
// What they show is what ships: the example preset examples/bcr2000-preset.syx opened from its
// file, going to a BCR-2000's port. The main window lists three ports of the in-process test
// backend, "BCR2000 Port 1" chosen, preset 5 and the BCR-2000 chosen; the simulated controller
// answers on the input of that name. outcome.png is the window after that file's whole Send
// (its outcome line under the buttons), progress.png the progress dialog half-way through
// another; many-ports.png the main window with 40 output ports, the 27th chosen.
// Exits non-zero when an image cannot be written, has the wrong size or is blank.
#include "About.h"
#include "Application.h"
#include "Backend.h"
#include "Main.h"
#include "Midi.h"
#include "SysExFile.h"
#include "MemoryStream.h"
#include "PortLists.h"
#include "RadioGroup.h"
#include "SendRunner.h"
#include "VirtualSimulator.h"
#include "backends/virtual/VirtualBackend.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Fails when the image is not `size` or shows fewer than a handful of colours.
bool Check(const QImage& image, QSize size, const char* what)
{
    if (image.size() != size) {
        std::fprintf(stderr, "%s: %dx%d, expected %dx%d\n", what, image.width(), image.height(), size.width(),
                     size.height());
        return false;
    }
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    if (colours.size() < 8) {
        std::fprintf(stderr, "%s: blank (%zu colours)\n", what, colours.size());
        return false;
    }
    return true;
}

bool Save(QWidget* window, const QString& path, const char* what)
{
    const QImage image = window->grab().toImage();
    if (!Check(image, window->size(), what))
        return false;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", what, qPrintable(path));
        return false;
    }
    std::printf("%s: %s (%dx%d)\n", what, qPrintable(path), image.width(), image.height());
    return true;
}

const QString kExample = QStringLiteral(PATCHLOFT_EXAMPLES_DIR "/bcr2000-preset.syx");

// Sends the example whole, as main.png shows the window, and grabs the window with the line
// that says what came of it. A box fails it: a clean Send shows none.
bool SaveOutcome(TApplication& application, const QString& path)
{
    bool boxShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "outcome: a box: %s\n", qPrintable(box->text()));
            boxShown = true;
            box->accept();
        }
    });
    poll.start(20);
    QTimer::singleShot(0, fMidi, [] {
        fMidi->btnSendSysExClick();
        QApplication::quit();
    });
    QTimer::singleShot(20000, &application, [] { QApplication::exit(1); });  // never hangs
    if (application.exec() != 0) {
        std::fprintf(stderr, "outcome: the send did not end\n");
        return false;
    }
    poll.stop();
    application.processEvents();
    const QString outcome = fMidi->lOutcome->toolTip();
    std::printf("outcome: %s\n", qPrintable(outcome));
    if (boxShown || outcome.isEmpty())
        return false;
    return Save(fMidi, path, "outcome");
}

// Sends the example with preset 5 chosen (the window as main.png shows it) and grabs the
// progress dialog once half of its messages are out; then cancels and answers the box that
// says how far it came.
bool SaveProgress(TApplication& application, const QString& path)
{
    const int half = static_cast<int>(loader::CutMessages(*fMidi->SysExFile()).messages.size()) / 2;
    bool ok = false;
    bool grabbed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->accept();
            return;
        }
        TSendRunner* sending = fMidi->Sending();
        TSendProgressDialog* dialog = sending != nullptr ? sending->Dialog() : nullptr;
        if (grabbed || dialog == nullptr || !dialog->isVisible() ||
            dialog->Messages()->text().section(QLatin1Char(' '), 1, 1).toInt() < half)
            return;
        grabbed = true;
        application.processEvents();
        ok = Save(dialog, path, "progress dialog");
        sending->Cancel();
    });
    poll.start(20);
    // The loop ends when the send has (cancelled, its box answered).
    QTimer::singleShot(0, fMidi, [] {
        fMidi->btnSendSysExClick();
        QApplication::quit();
    });
    QTimer::singleShot(20000, &application, [] { QApplication::exit(1); });  // never hangs
    application.exec();
    if (!grabbed)
        std::fprintf(stderr, "progress dialog: never seen\n");
    return ok && grabbed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: patchloft-screenshots <folder>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    // The controller's answers come on the input of its output's name; the simulator listens on
    // an input of its own, which the backend's loopback feeds with what "BCR2000 Port 1" is sent.
    auto backend = std::make_shared<mmsys::VirtualBackend>(
        std::vector<std::string>{"Midi Through Port-0", "BCR2000 Port 1", "USB MIDI Interface"},
        std::vector<std::string>{"Midi Through Port-0", "BCR2000 Port 1", "Simulator listen"});
    mmsys::SetBackends({backend});
    bcsim::SimulatedController unit;
    auto simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 1, 2, 1,
                                                               std::vector<bcsim::SimulatedController*>{&unit});

    int fakeArgc = 1;
    TApplication application(fakeArgc, argv);
    application.SetTitle(QStringLiteral("Patchloft"));
    application.CreateForm(fMidi);
    application.CreateForm(AboutBox);

    fMidi->rgMidiOut->setItemIndex(1);
    fMidi->rgMidiOutClick();
    fMidi->rgSaveTo->setItemIndex(5);
    fMidi->rgSaveToClick();
    fMidi->rgController->setItemIndex(0);
    // Opened as Open File opens it: a box would stand in the way of the pictures.
    fMidi->OpenFile(kExample);
    if (fMidi->lMessage->text() != QStringLiteral("bcr2000-preset.syx")) {
        std::fprintf(stderr, "main window: %s not opened\n", qPrintable(kExample));
        return 1;
    }
    fMidi->show();
    AboutBox->show();
    application.processEvents();

    bool ok = Save(fMidi, folder + QStringLiteral("/main.png"), "main window") &&
              Save(AboutBox, folder + QStringLiteral("/about.png"), "About box");
    AboutBox->hide();

    ok = SaveOutcome(application, folder + QStringLiteral("/outcome.png")) && ok;
    ok = SaveProgress(application, folder + QStringLiteral("/progress.png")) && ok;
    application.DestroyForms();
    simulator.reset();
    support::FreePortLists();

    // 40 output ports: "Midi Out" scrolls, the chosen one in view.
    std::vector<std::string> ports;
    for (int i = 1; i <= 40; ++i)
        ports.push_back(i % 4 == 1 ? "BCR2000 Port " + std::to_string(i / 4 + 1)
                                   : "USB MIDI Interface " + std::to_string(i) + " MIDI 1");
    mmsys::SetBackends({std::make_shared<mmsys::VirtualBackend>(ports)});
    application.CreateForm(fMidi);
    application.CreateForm(AboutBox);
    fMidi->rgMidiOut->setItemIndex(26);
    fMidi->rgMidiOutClick();
    fMidi->show();
    application.processEvents();
    ok = Save(fMidi, folder + QStringLiteral("/many-ports.png"), "many ports") && ok;

    application.DestroyForms();
    support::FreePortLists();
    mmsys::SetBackends({});
    return ok ? 0 : 1;
}

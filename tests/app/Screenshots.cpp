// Renders the main window and the About box offscreen to PNG files, for looking at the layout:
//   patchloft-screenshots <folder>   writes <folder>/main.png and <folder>/about.png
// The main window lists three ports of the in-process test backend, the second one chosen,
// preset 5 chosen (so "Controller Type" shows) and a file name in the label.
// Exits non-zero when an image cannot be written, has the wrong size or is blank.
#include "About.h"
#include "Application.h"
#include "Backend.h"
#include "Main.h"
#include "Midi.h"
#include "RadioGroup.h"
#include "backends/virtual/VirtualBackend.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <cstdio>
#include <set>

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

    auto backend = std::make_shared<mmsys::VirtualBackend>(
        std::vector<std::string>{"Midi Through Port-0", "BCF2000 Port 1", "USB MIDI Interface"});
    mmsys::SetBackends({backend});

    int fakeArgc = 1;
    TApplication application(fakeArgc, argv);
    application.SetTitle(QStringLiteral("Patchloft"));
    application.CreateForm(fMidi);
    application.CreateForm(AboutBox);

    fMidi->rgMidiOut->setItemIndex(1);
    fMidi->rgMidiOutClick();
    fMidi->rgSaveTo->setItemIndex(5);
    fMidi->rgSaveToClick();
    fMidi->rgController->setItemIndex(1);
    fMidi->lMessage->setText(QStringLiteral("bcf2000-preset.syx"));
    fMidi->lMessage->adjustSize();
    fMidi->show();
    AboutBox->show();
    application.processEvents();

    const bool ok = Save(fMidi, folder + QStringLiteral("/main.png"), "main window") &&
                    Save(AboutBox, folder + QStringLiteral("/about.png"), "About box");
    AboutBox->hide();
    application.DestroyForms();
    midi_unit::ResetForTests();
    mmsys::SetBackends({});
    return ok ? 0 : 1;
}

// The program's entry point: the application titled "Patchloft", the main window, the About
// box, the message loop. The exit code is 0 whenever the window could be opened.
//
//   patchloft [FILE]     FILE is opened in the window as Open File opens it, once it shows
//   patchloft --help | --version
//
// Qt's own options (-platform NAME, -style NAME, ...) are Qt's; any other option is an error
// with exit code 2, and so is a second FILE.
#include "About.h"
#include "Application.h"
#include "Bcl.h"
#include "Exception.h"
#include "Main.h"
#include "MidiSystem.h"
#include "TerminalText.h"
#include "Version.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kExitUsage = 2;

const char kHelp[] =
    "Usage: patchloft [FILE]\n"
    "Opens the Patchloft window, which sends a System Exclusive (.syx) file or a BCL text\n"
    "(.bcl) to a MIDI output port and can make a Behringer BCR-2000 or BCF-2000 store it into\n"
    "a preset.\n"
    "With FILE, the window opens it as Open File does (an error is shown in a box).\n"
    "\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Qt's own options are taken as well, e.g. -platform NAME, -style NAME, -reverse.\n"
    "Exit status: 0 the window was opened, 1 no display to open it on, 2 a wrong command line.\n";

// The options Qt's application object takes out of the command line itself; those with a
// value take the next word (or "=value"). Qt also takes them with two dashes.
struct QtOption {
    const char* name;
    bool value;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},  {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true},
    {"reverse", false},  {"session", true},  {"display", true},  {"geometry", true},
    {"style", true},     {"stylesheet", true}, {"widgetcount", false}, {"nograb", false},
    {"dograb", false},   {"sync", false},
};

struct CommandLine {
    bool help = false;
    bool version = false;
    bool platform = false;  // a Qt -platform option was given
    std::optional<std::string> file;
    std::string error;      // a wrong command line, in words
};

const QtOption* FindQtOption(std::string_view word)
{
    if (word.rfind("--", 0) == 0)
        word.remove_prefix(2);
    else
        word.remove_prefix(1);
    word = word.substr(0, word.find('='));
    for (const QtOption& option : kQtOptions) {
        if (word == option.name)
            return &option;
    }
    return nullptr;
}

CommandLine Parse(int argc, char** argv)
{
    CommandLine line;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (operandsOnly || word.empty() || word[0] != '-' || word == "-") {
            if (line.file) {
                line.error = "unexpected argument '" + std::string(word) + "' (one FILE at most)";
                return line;
            }
            line.file = std::string(word);
        } else if (word == "--") {
            operandsOnly = true;
        } else if (word == "--help" || word == "-h") {
            line.help = true;
        } else if (word == "--version") {
            line.version = true;
        } else if (const QtOption* option = FindQtOption(word)) {
            if (std::strcmp(option->name, "platform") == 0)
                line.platform = true;
            if (option->value && word.find('=') == std::string_view::npos) {
                if (i + 1 >= argc) {
                    line.error = std::string(word) + " needs a value";
                    return line;
                }
                ++i;
            }
        } else {
            line.error = "unknown option " + std::string(word);
            return line;
        }
    }
    return line;
}

// True when Qt has somewhere to open a window: a display, or a platform chosen by hand.
bool HasDisplay(const CommandLine& line)
{
    if (line.platform)
        return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// A widget's text on one line of standard output: a file's or a port's name in it is escaped
// as every text the program prints of what it did not write itself.
std::string ShownLine(const QString& text) { return framework::ShownText(text.toStdString()); }

// For the tests of the installed program: with PATCHLOFT_TEST_QUIT_MS=N in the environment,
// N ms after the start, the program prints what the window shows (the Qt platform it
// shows on, the label naming the file, and the text of each message box that is open, each
// on one line) on standard output and ends.
void ArmTestQuit()
{
    const char* value = std::getenv("PATCHLOFT_TEST_QUIT_MS");
    if (value == nullptr || *value == '\0')
        return;
    const int ms = std::atoi(value);
    QTimer::singleShot(ms > 0 ? ms : 0, Application, [] {
        std::printf("platform: %s\n", QGuiApplication::platformName().toUtf8().constData());
        if (fMidi != nullptr)
            std::printf("label: %s\n", ShownLine(fMidi->lMessage->text()).c_str());
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                std::printf("box: %s: %s\n", ShownLine(box->windowTitle()).c_str(), ShownLine(box->text()).c_str());
        }
        std::fflush(stdout);
        // Every event loop ends, a modal box's among them.
        QCoreApplication::exit(0);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    const CommandLine line = Parse(argc, argv);
    if (!line.error.empty()) {
        // The error repeats the user's own words: escaped, as a file's name anywhere.
        std::fprintf(stderr, "patchloft: %s (see 'patchloft --help')\n", framework::ShownText(line.error).c_str());
        return kExitUsage;
    }
    if (line.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("patchloft %s\n", kPatchloftVersion);
        return 0;
    }
    if (!HasDisplay(line)) {
        std::fprintf(stderr,
                     "patchloft: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it on a desktop, or under a virtual display: xvfb-run -a %s\n",
                     framework::ShownText(argv[0]).c_str());
        return 1;
    }
    // The monitor (where no MIDI system answers) prints each BCL message's line.
    SetMidiMonitorAnnotator(bcl::BclAnnotation);
    TApplication application(argc, argv);
    try {
        application.SetTitle(QStringLiteral("Patchloft"));
        application.setWindowIcon(TApplication::ProgramIcon());
        application.CreateForm(fMidi);
        application.CreateForm(AboutBox);
        if (line.file) {
            // Absolute, as the open dialog hands it over; opened once the window shows, so an
            // error box stands over it.
            const QString path = QFileInfo(QFile::decodeName(QByteArray::fromStdString(*line.file))).absoluteFilePath();
            QMetaObject::invokeMethod(
                &application, [path] { if (fMidi != nullptr) fMidi->OpenFile(path); }, Qt::QueuedConnection);
        }
        ArmTestQuit();
        application.Run();
    } catch (const Exception& e) {
        application.ShowException(e);
    }
    application.DestroyForms();
    return 0;
}

// The program's entry point: the application titled "Patchloft", the main window, the About
// box, the message loop. The exit code is 0 whenever the window could be opened.
#include "About.h"
#include "Application.h"
#include "Bcl.h"
#include "Exception.h"
#include "Main.h"
#include "backends/monitor/MonitorBackend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True when Qt has somewhere to open a window: a display, or a platform chosen by hand.
bool HasDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    }
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay(argc, argv)) {
        std::fprintf(stderr,
                     "patchloft: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it on a desktop, or under a virtual display: xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }
    // The monitor (where no MIDI system answers) prints each BCL message's line.
    mmsys::SetMonitorAnnotator(loader::BclAnnotation);
    TApplication application(argc, argv);
    try {
        application.SetTitle(QStringLiteral("Patchloft"));
        application.setWindowIcon(TApplication::ProgramIcon());
        application.CreateForm(fMidi);
        application.CreateForm(AboutBox);
        application.Run();
    } catch (const Exception& e) {
        application.ShowException(e);
    }
    application.DestroyForms();
    return 0;
}

/*
 * Loads a SysEx file on a detached thread while the calling GUI thread waits in a nested event
 * loop, so the windows keep painting. Both sides share one ReadJob: the thread fills it, then sets
 * a flag and signals a descriptor that ends the loop. Meanwhile an application-wide event filter
 * holds back user input to the window, except for chosen widgets, and a dialog with Cancel appears
 * if the read takes long. Cancelling abandons the thread, which keeps the job alive until it ends.
 */
#include "FileReading.h"
#include "UserInput.h"

#include "Exception.h"
#include "MemoryStream.h"
#include "SysExFile.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// What the reading thread and the GUI thread share; it lives as long as either needs it, so a
// thread left behind by a cancelled read never touches the window.
struct ReadJob {
    ReadJob() : stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (stop < 0 || done < 0) {
            // errno is saved first because close can change it. Close is called by hand, since the
            // destructor does not run when a constructor throws.
            const int why = errno;
            Close();
            throw Exception(std::string("Cannot read the file: ") + std::strerror(why));
        }
    }
    ~ReadJob() { Close(); }
    ReadJob(const ReadJob&) = delete;
    ReadJob& operator=(const ReadJob&) = delete;

    // Adds 1 to the eventfd's counter, which stays readable until someone reads it, so a signal
    // sent before the other side starts waiting is not lost.
    static void Signal(int fd)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
    }
    void Close()
    {
        if (stop >= 0)
            close(stop);
        if (done >= 0)
            close(done);
    }

    // Signalled by the GUI thread to ask the loader to give up.
    int stop;
    int done;
    // The stream, source and error belong to the reading thread until finished is true; only then
    // may the GUI thread touch them.
    TMemoryStream stream;
    loader::FileSource source;
    std::exception_ptr error;
    std::atomic<bool> finished{false};
};

}  // namespace

TFileReadDialog::TFileReadDialog(QWidget* parent, const QString& name)
    : QDialog(parent), FCancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("FileRead"));
    setWindowTitle(QStringLiteral("Opening"));
    auto* what = new QLabel(QStringLiteral("Reading %1 ...").arg(name), this);
    what->setTextFormat(Qt::PlainText);
    FCancel->setDefault(true);
    connect(FCancel, &QPushButton::clicked, this, &TFileReadDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(what);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FCancel);
    layout->addLayout(buttons);
    setMinimumWidth(280);
}

TFileReading::TFileReading(QWidget* window, std::vector<QWidget*> keepWorking)
    : FWindow(window), FKeepWorking(std::move(keepWorking))
{
}

TFileReading::~TFileReading()
{
    delete FDialog;
}

std::optional<loader::FileSource> TFileReading::Read(TMemoryStream& target, const std::string& path,
                                                     const QString& name)
{
    auto job = std::make_shared<ReadJob>();
    // The job and path are captured by value, so the thread needs nothing from this object or the
    // caller's stack. An exception leaving a thread would end the program, so it is stored for the
    // GUI thread instead.
    std::thread([job, path] {
        try {
            job->source = loader::LoadSysExFile(job->stream, path, job->stop);
        } catch (...) {
            job->error = std::current_exception();
        }
        // Set before the signal, so the GUI thread finds it true when the signal wakes its loop.
        job->finished.store(true);
        ReadJob::Signal(job->done);
    }).detach();

    qApp->installEventFilter(this);
    const auto letInputThrough = qScopeGuard([this] { qApp->removeEventFilter(this); });
    // If the thread finishes between the check of finished and the start of the loop, the
    // descriptor is already readable and the notifier still ends the loop.
    QSocketNotifier notifier(job->done, QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, &FLoop, &QEventLoop::quit);
    // A read that ends within kDialogDelay never shows the dialog.
    QTimer showTimer;
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, [this, &name] {
        FDialog = new TFileReadDialog(FWindow, name);
        connect(FDialog, &QDialog::rejected, this, &TFileReading::Cancel);
        FDialog->show();
        FDialog->raise();
        FDialog->activateWindow();
    });
    showTimer.start(kDialogDelay);
    // Ends when the read has, at Cancel, or when the program is told to quit.
    if (!job->finished.load())
        FLoop.exec();
    showTimer.stop();
    if (FDialog != nullptr)
        FDialog->hide();
    // Cancel wins even if the read has just finished. A loop ended by the program quitting leaves
    // FCancelled false, which is why finished is tested too. The target stays untouched.
    if (FCancelled || !job->finished.load()) {
        ReadJob::Signal(job->stop);
        return std::nullopt;
    }
    // Raised again on the caller's thread, before the target is changed.
    if (job->error)
        std::rethrow_exception(job->error);
    target = std::move(job->stream);
    return std::move(job->source);
}

void TFileReading::Cancel()
{
    FCancelled = true;
    FLoop.quit();
}

bool TFileReading::KeepsWorking(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return true;  // a window's own events reach its widgets, which are looked at here
    if (widget->window() != FWindow)
        return true;  // the dialog, the About box, a message box
    // A kept widget's descendants count as well, so naming a panel keeps all its controls usable.
    for (QWidget* kept : FKeepWorking)
        if (widget == kept || kept->isAncestorOf(widget))
            return true;
    return false;
}

bool TFileReading::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the event through; returning true swallows it.
    if (!IsUserInput(event->type()) || KeepsWorking(watched))
        return false;
    // Escape is Cancel wherever the focus is in the window.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        Cancel();
    return true;
}

/*
 * Runs a send job on a worker thread while the GUI thread waits in a nested event loop. The worker
 * writes its progress into the shared TSendControl, and a timer on the GUI thread copies it from
 * there to the dialog, so the job needs no widget. Cancelling goes the other way: the dialog's
 * signal or Escape sets a flag that the job reads as the result of Report. An error from the job
 * is carried across and raised again once the worker has been joined.
 */
#include "SendRunner.h"
#include "UserInput.h"

#include "Sending.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <exception>
#include <thread>

// --- TSendControl ------------------------------------------------------------------------------

bool TSendControl::Report(const loader::SendProgress& progress)
{
    // Recorded before the flag is read, so the last message still counts in Latest() when the
    // answer is to stop.
    SetLatest(progress);
    return !CancelRequested();
}

loader::SendProgress TSendControl::Latest() const
{
    // The progress has several fields that belong together; the lock keeps the GUI from copying
    // them half updated by the worker.
    const std::lock_guard hold(FMutex);
    return FProgress;
}

void TSendControl::SetLatest(const loader::SendProgress& progress)
{
    const std::lock_guard hold(FMutex);
    FProgress = progress;
}

// --- TSendProgressDialog -----------------------------------------------------------------------

TSendProgressDialog::TSendProgressDialog(QWidget* parent, const QString& what)
    : QDialog(parent),
      FWhat(new QLabel(what, this)),
      FMessages(new QLabel(this)),
      FBytes(new QLabel(this)),
      FTimeLeft(new QLabel(this)),
      FBar(new QProgressBar(this)),
      FCancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("SendProgress"));
    setWindowTitle(QStringLiteral("Sending"));
    FWhat->setTextFormat(Qt::PlainText);
    // The bar counts thousandths, so its int range does not depend on the byte total.
    FBar->setRange(0, 1000);
    FBar->setTextVisible(false);
    FCancel->setDefault(true);
    FCancel->setAutoDefault(true);
    connect(FCancel, &QPushButton::clicked, this, &TSendProgressDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FWhat);
    layout->addWidget(FBar);
    layout->addWidget(FMessages);
    layout->addWidget(FBytes);
    layout->addWidget(FTimeLeft);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FCancel);
    layout->addLayout(buttons);
    setMinimumWidth(320);
}

void TSendProgressDialog::Show(const loader::SendProgress& progress)
{
    FMessages->setText(MessagesText(progress));
    FBytes->setText(BytesText(progress));
    // Refreshes go on after a cancel; without this test the next one would overwrite the stopping
    // text.
    if (!FCancelling)
        FTimeLeft->setText(TimeLeftText(progress));
    // A total of 0 bytes leaves the bar empty instead of dividing by zero.
    const double done = progress.bytesTotal > 0
                            ? static_cast<double>(progress.bytesSent) / static_cast<double>(progress.bytesTotal)
                            : 0.0;
    FBar->setValue(static_cast<int>(std::lround(done * 1000)));
}

void TSendProgressDialog::ShowCancelling()
{
    FCancelling = true;
    FCancel->setEnabled(false);
    FTimeLeft->setText(QStringLiteral("Stopping after the current message…"));
}

QString TSendProgressDialog::MessagesText(const loader::SendProgress& progress)
{
    return QStringLiteral("Sent %1 of %2 messages").arg(progress.message).arg(progress.messages);
}

QString TSendProgressDialog::BytesText(const loader::SendProgress& progress)
{
    return QStringLiteral("%1 of %2 bytes").arg(progress.bytesSent).arg(progress.bytesTotal);
}

QString TSendProgressDialog::TimeLeftText(const loader::SendProgress& progress)
{
    return QStringLiteral("About %1 left").arg(FormatDuration(Remaining(progress)));
}

// Adds one pause per message to the cable time of the bytes left. At message 12 of 200 that is 200
// - 12 + 1 = 189 pauses; before the first message it is 200.
std::chrono::microseconds TSendProgressDialog::Remaining(const loader::SendProgress& progress)
{
    // The current message's pause is still to come unless none has been sent yet.
    const int pauses = progress.messages - progress.message + (progress.message > 0 ? 1 : 0);
    const int64_t bytes = progress.bytesTotal - progress.bytesSent;
    if (pauses <= 0 && bytes <= 0)
        return std::chrono::microseconds::zero();
    // Each part is held at zero by itself, so a count past its total cannot shorten the other
    // part.
    return std::chrono::duration_cast<std::chrono::microseconds>(loader::kMessagePause) * std::max(0, pauses) +
           loader::kCableTimePerByte * std::max<int64_t>(0, bytes);
}

QString TSendProgressDialog::FormatDuration(std::chrono::microseconds duration)
{
    // The form is chosen on the rounded time, so 9.96 s is "10 s" and 59.6 s "1 min 00 s".
    const double seconds = std::chrono::duration<double>(duration).count();
    // For example 9.94 s gives 99 tenths and reads "9.9 s", while 9.96 s gives 100 and falls
    // through to whole seconds.
    const long long tenths = std::llround(seconds * 10);
    const long long whole = std::llround(seconds);
    if (tenths < 100)
        return QStringLiteral("%1.%2 s").arg(tenths / 10).arg(tenths % 10);
    if (whole < 60)
        return QStringLiteral("%1 s").arg(whole);
    // The seconds are padded to two digits: 125 becomes 2 and 5, shown as "2 min 05 s".
    return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void TSendProgressDialog::reject()
{
    // QDialog::reject is not called, as it would hide the dialog while the job still runs. The
    // flag lets the signal out once, however often Escape or the close box is used.
    if (!FCancelling) {
        ShowCancelling();
        emit CancelRequested();
    }
}

void TSendProgressDialog::closeEvent(QCloseEvent* event)
{
    // An accepted close event would hide the dialog, so it is refused and handled as a cancel.
    event->ignore();
    reject();
}

// --- TSendRunner -------------------------------------------------------------------------------

TSendRunner::TSendRunner(QWidget* window, const QString& what, const loader::SendProgress& start)
    : FWindow(window), FWhat(what)
{
    // Set before a worker exists, so the dialog has figures to show even if no report has come
    // yet.
    FControl.SetLatest(start);
}

TSendRunner::~TSendRunner()
{
    delete FDialog;
}

void TSendRunner::Run(const Job& job)
{
    // From here on no user input reaches the program except the dialog's.
    qApp->installEventFilter(this);
    // Lifts the input block on each way out of Run, the rethrow at the end included.
    const auto letInputThrough = qScopeGuard([this] { qApp->removeEventFilter(this); });

    QTimer showTimer;
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, &TSendRunner::ShowDialog);
    showTimer.start(kDialogDelay);
    QTimer refreshTimer;
    connect(&refreshTimer, &QTimer::timeout, this, &TSendRunner::Refresh);
    refreshTimer.start(kRefreshInterval);

    std::exception_ptr error;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            job(FControl);
        } catch (...) {
            error = std::current_exception();
        }
        finished.store(true);
        // Queued, so that quit runs on the GUI thread inside the loop. If the job ends between the
        // test of finished and exec(), the call is already waiting in the queue and ends the loop
        // as soon as it starts.
        QMetaObject::invokeMethod(this, [this] { FLoop.quit(); }, Qt::QueuedConnection);
    });
    // The loop ends when the job has; should it end sooner (the program is told to quit from
    // elsewhere), the job is asked to stop and waited for: it never outlives this call.
    if (!finished.load())
        FLoop.exec();
    if (!finished.load())
        FControl.RequestCancel();
    // After the join, error can be read without a lock: the worker was its sole writer and is
    // gone.
    worker.join();

    showTimer.stop();
    refreshTimer.stop();
    if (FDialog != nullptr)
        FDialog->hide();
    // Raised last, when the thread is joined, the timers are stopped and the dialog is hidden.
    if (error)
        std::rethrow_exception(error);
}

void TSendRunner::Cancel()
{
    // The dialog may not exist yet, as Escape works during the delay too; ShowDialog then finds
    // the flag set.
    FControl.RequestCancel();
    if (FDialog != nullptr)
        FDialog->ShowCancelling();
}

void TSendRunner::ShowDialog()
{
    if (FDialog != nullptr)
        return;
    FDialog = new TSendProgressDialog(FWindow, FWhat);
    connect(FDialog, &TSendProgressDialog::CancelRequested, this, &TSendRunner::Cancel);
    // Done before Show, which then leaves the stopping text in place of a time left.
    if (FControl.CancelRequested())
        FDialog->ShowCancelling();
    FDialog->Show(FControl.Latest());
    FDialog->show();
    FDialog->raise();
    FDialog->activateWindow();
    // The pointer over the dialog should not look as if nothing could be clicked.
    if (QGuiApplication::overrideCursor() != nullptr)
        QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
}

void TSendRunner::Refresh()
{
    if (FDialog != nullptr)
        FDialog->Show(FControl.Latest());
}

bool TSendRunner::InDialog(QObject* object) const
{
    if (FDialog == nullptr)
        return false;
    // Qt delivers input to the native QWindow first and then to a widget, so both kinds of object
    // must be recognised or the dialog would get no clicks.
    if (auto* widget = qobject_cast<QWidget*>(object))
        return widget->window() == FDialog;
    if (auto* window = qobject_cast<QWindow*>(object))
        return window == FDialog->windowHandle();
    return false;
}

bool TSendRunner::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, this sees events for all objects of the GUI thread. Timers,
    // paints and other events pass; user input outside the dialog is swallowed by returning true.
    if (!IsUserInput(event->type()) || InDialog(watched))
        return false;
    // Escape is Cancel wherever the focus is.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        Cancel();
    return true;
}

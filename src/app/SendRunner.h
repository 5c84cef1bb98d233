// A Send while it runs: the transmission on a worker thread, the GUI thread in an event loop of
// its own that repaints and answers the desktop but lets no user input through except to the
// progress dialog. The dialog shows only when the send is still going after kDialogDelay, so a
// short send never flashes it. Cancel (its button, Escape, its close box) asks the job to stop
// after the message it is sending; nothing is ever cut.
//
// The job is one function object run on the worker; it gets a TSendControl to report its
// progress to and to ask whether to stop. It must not touch widgets.
#pragma once

#include "SendFile.h"

#include <QDialog>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;

// What the job on the worker sees of the GUI: where it stands, and whether Cancel was asked for.
// Shared by both threads.
class TSendControl {
public:
    // Records `progress` for the dialog; false once Cancel was asked for (stop after this message).
    bool Report(const loader::SendProgress& progress);
    bool CancelRequested() const { return FCancel.load(); }
    void RequestCancel() { FCancel.store(true); }
    // The progress reported last (or the one the send started with).
    loader::SendProgress Latest() const;
    void SetLatest(const loader::SendProgress& progress);

private:
    std::atomic<bool> FCancel{false};
    mutable std::mutex FMutex;
    loader::SendProgress FProgress;
};

// The progress dialog: what is sent where, messages and bytes sent of all, the time left, Cancel.
class TSendProgressDialog : public QDialog {
    Q_OBJECT

public:
    TSendProgressDialog(QWidget* parent, const QString& what);

    void Show(const loader::SendProgress& progress);
    // After Cancel: the button is off and the dialog says it stops after the current message.
    void ShowCancelling();

    QLabel* What() const { return FWhat; }
    QLabel* Messages() const { return FMessages; }
    QLabel* Bytes() const { return FBytes; }
    QLabel* TimeLeft() const { return FTimeLeft; }
    QProgressBar* Bar() const { return FBar; }
    QPushButton* CancelButton() const { return FCancel; }

    // "Sent 12 of 200 messages", "3400 of 20000 bytes", "About 4.6 s left".
    static QString MessagesText(const loader::SendProgress& progress);
    static QString BytesText(const loader::SendProgress& progress);
    static QString TimeLeftText(const loader::SendProgress& progress);
    // What the rest takes at least: the pause after each message still to go (the current one's
    // included) and each byte still to go at the cable rate.
    static std::chrono::microseconds Remaining(const loader::SendProgress& progress);
    // "0.4 s", "12 s", "2 min 05 s".
    static QString FormatDuration(std::chrono::microseconds duration);

signals:
    void CancelRequested();

public slots:
    // Escape and the close box cancel; the dialog stays until the send has ended.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* FWhat;
    QLabel* FMessages;
    QLabel* FBytes;
    QLabel* FTimeLeft;
    QProgressBar* FBar;
    QPushButton* FCancel;
    bool FCancelling = false;
};

class TSendRunner : public QObject {
    Q_OBJECT

public:
    using Job = std::function<void(TSendControl& control)>;

    static constexpr std::chrono::milliseconds kDialogDelay{300};
    static constexpr std::chrono::milliseconds kRefreshInterval{100};

    // `window` is the window that takes no input meanwhile and the dialog's parent; `what`
    // the dialog's first line; `start` what the dialog shows before the first report.
    TSendRunner(QWidget* window, const QString& what, const loader::SendProgress& start);
    ~TSendRunner() override;

    // Runs `job` on a worker thread and returns when it has ended; an error it raised is raised
    // again here, on the GUI thread. Input made meanwhile is dropped, never replayed.
    void Run(const Job& job);
    // Asks the job to stop after its current message (any thread that owns the GUI: the dialog,
    // the window's close box).
    void Cancel();
    bool CancelRequested() const { return FControl.CancelRequested(); }
    // Where the send stood at its last report.
    loader::SendProgress Latest() const { return FControl.Latest(); }
    // The dialog once it shows, else null.
    TSendProgressDialog* Dialog() const { return FDialog; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowDialog();
    void Refresh();
    bool InDialog(QObject* object) const;

    QWidget* FWindow;
    QString FWhat;
    TSendControl FControl;
    QEventLoop FLoop;
    TSendProgressDialog* FDialog = nullptr;
};

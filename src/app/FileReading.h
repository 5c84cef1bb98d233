// Open File's read of a file, off the GUI thread: a FIFO without a writer, a slow device or a
// file on a stalled mount never holds the window. The read runs on a thread of its own while
// the GUI thread runs an event loop that repaints and answers the desktop; input to the window
// is held off except for the widgets that keep working (About, Quit), and its close box ends
// the program as ever. After kDialogDelay a small dialog names the file and offers Cancel
// (Escape alike), so a quick read never flashes it.
//
// A cancelled read is told to stop; one stuck in the system (a stalled mount) is left to end on
// its own, and what it reads is thrown away: the window never waits for it.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include "SysExFile.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class TMemoryStream;

class TFileReadDialog : public QDialog {
    Q_OBJECT

public:
    TFileReadDialog(QWidget* parent, const QString& name);
    QPushButton* CancelButton() const { return FCancel; }

private:
    QPushButton* FCancel;
};

class TFileReading : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDialogDelay{300};

    // `window` takes no input meanwhile, except through `keepWorking` and the dialog's parent.
    TFileReading(QWidget* window, std::vector<QWidget*> keepWorking);
    ~TFileReading() override;

    // Reads `path` as Open File does (loader::LoadSysExFile) into `target` and gives what the
    // file held; nothing, `target` untouched, when the read was cancelled or the program is told
    // to quit meanwhile. Raises the read's error. `name` is the file as the dialog shows it.
    std::optional<loader::FileSource> Read(TMemoryStream& target, const std::string& path, const QString& name);
    void Cancel();
    // The dialog once it shows, else null.
    TFileReadDialog* Dialog() const { return FDialog; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool KeepsWorking(QObject* object) const;

    QWidget* FWindow;
    std::vector<QWidget*> FKeepWorking;
    QEventLoop FLoop;
    TFileReadDialog* FDialog = nullptr;
    bool FCancelled = false;
};

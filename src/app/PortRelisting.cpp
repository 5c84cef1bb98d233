#include "PortRelisting.h"
#include "UserInput.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QWidget>

#include <stdexcept>
#include <utility>

TPortRelisting::TPortRelisting(QObject* parent, Take take) : QObject(parent), FTake(std::move(take)) {}

TPortRelisting::~TPortRelisting()
{
    // What it hands over is queued for this object, and dropped with it.
    if (FWorker.joinable())
        FWorker.join();
}

void TPortRelisting::Start()
{
    if (FWorker.joinable())
        return;
    FWorker = std::thread([this] {
        TPortLists lists;
        try {
            lists.outputs = MidiOutput()->List();
        } catch (...) {
            lists.outputError = std::current_exception();
        }
        try {
            lists.inputs = MidiInput()->List();
        } catch (const std::exception&) {
            // Without them the next Send is not heard, as without an input that pairs.
        }
        QMetaObject::invokeMethod(
            this, [this, lists = std::move(lists)]() mutable { Taken(std::move(lists)); }, Qt::QueuedConnection);
    });
}

void TPortRelisting::Taken(TPortLists lists)
{
    FWorker.join();
    // A Wait under way ends once the lists are taken (also when taking them raised).
    const auto wake = qScopeGuard([this] {
        if (FWaiting)
            FLoop.quit();
    });
    FTake(lists);
}

bool TPortRelisting::Wait(QWidget* window)
{
    if (!Running())
        return true;
    if (FWaiting)
        return false;  // a wait within a wait: the outer one takes the lists
    FWaiting = true;
    FHeldOff = window;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
    const auto done = qScopeGuard([this] {
        qApp->removeEventFilter(this);
        QGuiApplication::restoreOverrideCursor();
        FHeldOff = nullptr;
        FWaiting = false;
    });
    // EndWait ends it with 1: given up, even when the lists came in the same moment.
    const int ended = FLoop.exec();
    return ended == 0 && !Running();
}

void TPortRelisting::EndWait()
{
    if (FWaiting)
        FLoop.exit(1);
}

bool TPortRelisting::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsUserInput(event->type()))
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && FHeldOff != nullptr && widget->window() == FHeldOff;
}

// The main window's "Midi Out": the ports listed again after they changed (off the GUI
// thread, see TPortRelisting), and the choice of a port, by its index or by its name.
#include "Main.h"

#include "Application.h"
#include "CriticalSection.h"
#include "Exception.h"
#include "Midi.h"
#include "PortRelisting.h"
#include "RadioGroup.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

QString TfMidi::ItemText(const std::string& name)
{
    return QString::fromStdString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void TfMidi::WatchPorts()
{
    FRelistTimer = new QTimer(this);
    FRelistTimer->setSingleShot(true);
    FRelistTimer->setInterval(kRelistDelay);
    connect(FRelistTimer, &QTimer::timeout, this, &TfMidi::RelistPorts);
    FRelisting = std::make_unique<TPortRelisting>(nullptr, [this](TPortLists& lists) { TakeListing(lists); });
    // The news comes on the MIDI service's thread: only handed on to this one.
    FPortWatch = std::make_unique<TMidiPortWatch>([this] {
        QMetaObject::invokeMethod(FRelistTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    });
}

void TfMidi::RelistPorts()
{
    if (!FLock || !FRelisting)
        return;
    // Never while the ports are in use: once the send (or the handler) has ended. One listing at
    // a time: the next once this one's lists are taken.
    if (FSending != nullptr || FUsingPorts || FRelisting->Running()) {
        FRelistPending = true;
        return;
    }
    FRelistPending = false;
    FRelisting->Start();
}

bool TfMidi::Relisting() const
{
    return FRelisting && FRelisting->Running();
}

bool TfMidi::AwaitListing(bool listNow)
{
    if (!FRelisting)
        return true;
    if (listNow)
        FRelisting->Start();
    return FRelisting->Wait(this);
}

void TfMidi::TakeListing(TPortLists& lists)
{
    if (!FLock)
        return;
    Application->Guard([this, &lists] { Relist(lists); });
    // The port clicked while it listed, in what it found; no listing starts meanwhile.
    if (!FChooseAfterListing.empty()) {
        const std::string name = std::exchange(FChooseAfterListing, std::string());
        const bool wasUsing = std::exchange(FUsingPorts, true);
        Application->Guard([this, &name] { ChooseByName(name); });
        FUsingPorts = wasUsing;
    }
    // A change heard while it listed: listed again (a handler under way starts it once it ends).
    if (FRelistPending && !FUsingPorts)
        FRelistTimer->start();
}

void TfMidi::Relist(TPortLists& lists)
{
    const std::unique_lock hold = LockPort();
    // An open port still listed stays open; one that went is closed (its error comes after, as
    // does the error of a listing that failed, which leaves the list as it was).
    std::exception_ptr closing = lists.outputError;
    if (lists.outputs) {
        try {
            MidiOutput()->Relist(std::move(*lists.outputs));
        } catch (const Exception&) {
            closing = std::current_exception();
        }
    }
    // The answers' input list too (no input is open outside a send).
    if (lists.inputs) {
        try {
            MidiInput()->Relist(std::move(*lists.inputs));
        } catch (const std::exception&) {
            // Without it the next Send is not heard, as without an input that pairs.
        }
    }
    const std::vector<std::string> names = MidiOutput()->Names();
    QStringList items;
    for (const auto& name : names)
        items << ItemText(name);
    rgMidiOut->setItems(items);
    const auto at = std::find(names.begin(), names.end(), FChosenName);
    if (FChosenName.empty() || at == names.end()) {
        // The chosen port went: no item is chosen, and a Send says that it went.
        rgMidiOut->setItemIndex(-1);
        if (!FChosenName.empty())
            FGoneOutput = FChosenName;
        FOutputIndex = NoOutput;
    } else {
        const int index = static_cast<int>(at - names.begin());
        rgMidiOut->setItemIndex(index);
        if (FOutputIndex != NoOutput) {
            FOutputIndex = index;
        } else if (!FGoneOutput.empty()) {
            // The chosen port is back: it is opened again, as if chosen anew.
            FGoneOutput.clear();
            MidiOutput()->Open(index);
            FOutputIndex = index;
        }
    }
    if (closing)
        std::rethrow_exception(closing);
}

void TfMidi::Choose(int index)
{
    const std::unique_lock hold = LockPort();
    FChosenName = MidiOutput()->Name(index);
    FGoneOutput.clear();
    // A failing close leaves the port open and named.
    if (FOutputIndex != NoOutput)
        MidiOutput()->Close(FOutputIndex);
    FOutputIndex = NoOutput;
    // A failing open leaves no port open; the group keeps the new item selected.
    MidiOutput()->Open(index);
    FOutputIndex = index;
}

void TfMidi::ChooseByName(const std::string& name)
{
    const std::vector<std::string> names = MidiOutput()->Names();
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end())
        throw Exception("Midi output " + name + " has gone: choose a port under Midi Out");
    const int index = static_cast<int>(at - names.begin());
    rgMidiOut->setItemIndex(index);
    // The port open already (clicked away and back meanwhile) stays as it is.
    if (name == FChosenName && FOutputIndex == index)
        return;
    Choose(index);
}

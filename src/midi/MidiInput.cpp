/*
 * Lists the input ports, opens and closes them, and carries what the service receives to the
 * handlers. Each port has, at one index, its name and handle, a record with its SysEx buffer, a
 * closing flag and a subscriber slot; Relist replaces them together. The service calls
 * MidiInCallback with the port's record, and from there short messages and SysEx go first to the
 * list-wide handler, then to the subscriber under the slot's lock. A SysEx buffer that held bytes
 * is then queued again unless the port is closing. An error that reaches the callback is noted and
 * goes no further.
 */
#include "MidiInput.h"

#include "Exception.h"
#include "InputSubscription.h"
#include "MemoryStream.h"
#include "SysExData.h"
#include "TerminalText.h"

#include <cstdio>
#include <cstring>
#include <exception>

TSysExData::TSysExData(TMidiInput* owner, int index)
    : Owner(owner), Index(index), Stream(std::make_unique<TMemoryStream>())
{
    // The header points at this record's own buffer and the service is given the record's address,
    // so a record must not move in memory while its port is open; the list holds pointers for
    // that.
    Header.lpData = Buffer;
    Header.dwBufferLength = kBufferSize;
}

TSysExData::~TSysExData() = default;

// A port's subscriber: its handlers, called with the lock held, so that ending a subscription
// waits for a delivery in progress.
struct TInputSlot {
    std::mutex Lock;
    bool Taken = false;
    TInputHandler Handler;
};

TMidiInput::TMidiInput()
{
    Relist();
}

TMidiInput::TListing TMidiInput::List()
{
    TListing listing;
    const mmsys::UINT count = mmsys::midiInGetNumDevs();
    for (mmsys::UINT port = 0; port < count; ++port) {
        mmsys::MIDIINCAPSA caps {};
        SetMidiResult(mmsys::midiInGetDevCapsA(port, &caps, sizeof caps));
        // Bounded by the array's size, so a name that fills it without a closing zero is still
        // read correctly.
        listing.names.emplace_back(caps.szPname, strnlen(caps.szPname, mmsys::MAXPNAMELEN));
        listing.systemNames.push_back(ListedSystemName(false, port, listing.names.back()));
    }
    return listing;
}

void TMidiInput::RefuseWhileOpen() const
{
    // A taken slot counts as open even without a handle, because a subscription takes its slot
    // before it opens the port.
    for (int i = 0; i < FDevices->Count(); ++i) {
        bool taken = false;
        {
            std::lock_guard lock(FSlots[static_cast<size_t>(i)].Lock);
            taken = FSlots[static_cast<size_t>(i)].Taken;
        }
        if (FDevices->Objects(i) != nullptr || taken)
            throw Exception("TMidiInput: the ports cannot be listed again while one is open");
    }
}

void TMidiInput::Relist()
{
    // Refused before anything is listed.
    RefuseWhileOpen();
    Relist(List());
}

void TMidiInput::Relist(TListing listing)
{
    // Checked here too, since a listing can be made earlier and a port opened before it is put in.
    RefuseWhileOpen();
    const auto count = static_cast<mmsys::UINT>(listing.names.size());
    // Names and records are built in locals first, so an error while building them leaves the
    // present list as it was.
    auto names = std::make_unique<TStringList>();
    for (const std::string& name : listing.names)
        names->AddObject(name, nullptr);
    std::vector<std::unique_ptr<TSysExData>> records;
    for (mmsys::UINT port = 0; port < count; ++port)
        records.push_back(std::make_unique<TSysExData>(this, static_cast<int>(port)));
    // Fresh arrays start with each flag false and each slot free.
    FClosing = std::make_unique<std::atomic<bool>[]>(count);
    FSlots = std::make_unique<TInputSlot[]>(count);
    FDevices = std::move(names);
    FSystemNames = std::move(listing.systemNames);
    FSysExList = std::move(records);
}

namespace {

// Records of ports that could not be closed: the service may still write into their buffers,
// so they are kept for the rest of the process instead of being freed.
std::vector<std::unique_ptr<TSysExData>>& KeptRecords()
{
    // Held through a pointer that is not deleted, so the end of the program does not free the
    // buffers either.
    static auto* kept = new std::vector<std::unique_ptr<TSysExData>>;
    return *kept;
}

}  // namespace

TMidiInput::~TMidiInput()
{
    const int count = FDevices->Count();
    for (int i = 0; i < count; ++i) {
        if (FDevices->Objects(i) == nullptr)
            continue;
        try {
            Close(i);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TMidiInput: port %d could not be closed: %s\n", i, framework::ShownText(e.what()).c_str());
            // Cleared before the list goes away: a late callback with this record finds no owner
            // and returns.
            FSysExList[static_cast<size_t>(i)]->Owner = nullptr;
            KeptRecords().push_back(std::move(FSysExList[static_cast<size_t>(i)]));
        }
    }
}

void TMidiInput::Open(int index)
{
    if (GetHandle(index) != nullptr)
        return;
    mmsys::HMIDIIN handle = nullptr;
    FClosing[static_cast<size_t>(index)] = false;
    TSysExData& record = *FSysExList[static_cast<size_t>(index)];
    // The record's address comes back as aInstance in each callback, which is how MidiInCallback
    // finds the list and the port's index.
    SetMidiResult(mmsys::midiInOpen(&handle, static_cast<mmsys::UINT>(index),
                                    reinterpret_cast<mmsys::DWORD_PTR>(&MidiInCallback),
                                    reinterpret_cast<mmsys::DWORD_PTR>(&record), mmsys::CALLBACK_FUNCTION));
    // Stored before the steps that may still raise, so that Close can undo a half-finished open,
    // and before input starts, because Requeue takes the handle from here.
    FDevices->SetObject(index, handle);
    record.Header.dwFlags = 0;
    // The service takes only a prepared buffer, and it is queued before the start so that the
    // first SysEx has somewhere to go.
    SetMidiResult(mmsys::midiInPrepareHeader(handle, &record.Header, sizeof record.Header));
    SetMidiResult(mmsys::midiInAddBuffer(handle, &record.Header, sizeof record.Header));
    SetMidiResult(mmsys::midiInStart(handle));
}

void TMidiInput::Close(int index)
{
    if (GetHandle(index) == nullptr)
        return;
    std::atomic<bool>& closing = FClosing[static_cast<size_t>(index)];
    // While the port is stopped and reset, a buffer handed back is delivered but kept here.
    closing = true;
    TSysExData& record = *FSysExList[static_cast<size_t>(index)];
    try {
        SetMidiResult(mmsys::midiInStop(static_cast<mmsys::HMIDIIN>(GetHandle(index))));
        // The reset hands the queued buffer back, which must happen before it can be unprepared;
        // with `closing` set, Requeue does not queue it again in between.
        SetMidiResult(mmsys::midiInReset(static_cast<mmsys::HMIDIIN>(GetHandle(index))));
        SetMidiResult(mmsys::midiInUnprepareHeader(static_cast<mmsys::HMIDIIN>(GetHandle(index)), &record.Header,
                                            sizeof record.Header));
        SetMidiResult(mmsys::midiInClose(static_cast<mmsys::HMIDIIN>(GetHandle(index))));
    } catch (...) {
        // The port stays open and goes on receiving as far as its buffer allows.
        closing = false;
        throw;
    }
    // Cleared only after the close succeeded: the calls above take the handle from this slot, and
    // a failed close leaves it there for another try.
    FDevices->SetObject(index, nullptr);
    closing = false;
}

TInputSlot& TMidiInput::Slot(int index) { return FSlots[static_cast<size_t>(index)]; }

void TMidiInput::Subscribe(int index, TInputHandler handler)
{
    GetHandle(index);  // raises for an index outside the list
    TInputSlot& slot = Slot(index);
    std::lock_guard lock(slot.Lock);
    // One subscriber per port: a second one is refused and the first keeps its handler.
    if (slot.Taken)
        throw Exception(Name(index) + ": the input port is in use by another listener here");
    slot.Taken = true;
    slot.Handler = std::move(handler);
}

void TMidiInput::Unsubscribe(int index)
{
    TInputSlot& slot = Slot(index);
    // Waits for a delivery in progress. A handler calling this for its own port would wait for the
    // lock its own thread holds, hence the rule that it must not close that port.
    std::lock_guard lock(slot.Lock);
    slot.Taken = false;
    slot.Handler = {};
}

void TMidiInput::DoMidiInData(const int index, const uint8_t aStatus, const uint8_t aData1, const uint8_t aData2)
{
    // The subscriber gets the message also when the list-wide handler raised.
    std::exception_ptr raised;
    try {
        if (OnMidiInData)
            OnMidiInData(index, aStatus, aData1, aData2);
    } catch (...) {
        raised = std::current_exception();
    }
    {
        // Locked only now, so the list-wide handler above runs without the slot's lock.
        TInputSlot& slot = Slot(index);
        std::lock_guard lock(slot.Lock);
        if (slot.Handler.OnMidiInData)
            slot.Handler.OnMidiInData(index, aStatus, aData1, aData2);
    }
    if (raised)
        std::rethrow_exception(raised);
}

void TMidiInput::DoSysExData(const int index)
{
    TSysExData& record = *FSysExList.at(static_cast<size_t>(index));
    const mmsys::DWORD n = record.Header.dwBytesRecorded;
    // An empty buffer, as the reset in Close may hand back, is neither delivered nor queued again.
    if (n == 0)
        return;
    // The buffer is queued again also when the handler raises; its error goes on afterwards.
    std::exception_ptr raised;
    try {
        // Copied out of the service's buffer; bytes of a buffer not marked done stay in the
        // stream, and the next buffer's are added behind them.
        record.Stream->Write(record.Buffer, n);
        if ((record.Header.dwFlags & mmsys::MHDR_DONE) != 0) {
            record.Stream->SetPosition(0);
            if (OnSysExData)
                OnSysExData(index, record.Stream.get());
        }
    } catch (...) {
        raised = std::current_exception();
    }
    // The subscriber gets the buffer also when the list-wide handler raised.
    if ((record.Header.dwFlags & mmsys::MHDR_DONE) != 0) {
        TInputSlot& slot = Slot(index);
        std::lock_guard lock(slot.Lock);
        try {
            if (slot.Handler.OnSysExData) {
                // The list-wide handler may have read the stream to its end.
                record.Stream->SetPosition(0);
                slot.Handler.OnSysExData(index, record.Stream.get());
            }
        } catch (...) {
            // The first error is the one passed on; a later one from the subscriber does not
            // replace it.
            if (!raised)
                raised = std::current_exception();
        }
    }
    // Without this the next buffer's bytes would be added behind those already delivered, or
    // behind those of a failed delivery.
    if ((record.Header.dwFlags & mmsys::MHDR_DONE) != 0 || raised)
        record.Stream->Clear();
    // Only after both deliveries, as the service may overwrite the buffer and header once they are
    // queued.
    Requeue(index);
    if (raised)
        std::rethrow_exception(raised);
}

void TMidiInput::DoSysExError(const int index)
{
    TSysExData& record = *FSysExList.at(static_cast<size_t>(index));
    // Pieces gathered so far belong to the broken message and must not run into the next one.
    record.Stream->Clear();
    ++FDroppedSysEx;
    {
        TInputSlot& slot = Slot(index);
        std::lock_guard lock(slot.Lock);
        if (slot.Handler.OnSysExDropped) {
            try {
                slot.Handler.OnSysExDropped(index);
            } catch (...) {
                // Told only; the buffer is queued again below in any case.
            }
        }
    }
    Requeue(index);
}

void TMidiInput::Requeue(const int index)
{
    TSysExData& record = *FSysExList[static_cast<size_t>(index)];
    // Reset also while closing, so an old count is not taken for new bytes in DoSysExData.
    record.Header.dwBytesRecorded = 0;
    if (FClosing[static_cast<size_t>(index)])
        return;
    SetMidiResult(mmsys::midiInPrepareHeader(static_cast<mmsys::HMIDIIN>(GetHandle(index)), &record.Header,
                                             sizeof record.Header));
    SetMidiResult(
        mmsys::midiInAddBuffer(static_cast<mmsys::HMIDIIN>(GetHandle(index)), &record.Header, sizeof record.Header));
}

std::string TMidiInput::LastCallbackError() const
{
    // The input thread may be replacing the text, so a copy is made under the lock.
    std::lock_guard lock(FErrorMutex);
    return FLastCallbackError;
}

unsigned TMidiInput::CallbackErrorCount() const
{
    std::lock_guard lock(FErrorMutex);
    return FCallbackErrors;
}

void TMidiInput::NoteCallbackError(const std::string& text, int index)
{
    {
        std::lock_guard lock(FErrorMutex);
        ++FCallbackErrors;
        // A repeat of the last text is counted but not printed: the errors A, A, B, A count four
        // and print three lines.
        if (FCallbackErrors == 1 || text != FLastCallbackError) {
            FLastCallbackError = text;
            std::fprintf(stderr, "MIDI input: %s\n", framework::ShownText(text).c_str());
        }
    }
    // Called after the error lock is released, so the handler may ask for LastCallbackError or
    // CallbackErrorCount.
    if (OnInputError) {
        try {
            OnInputError(text);
        } catch (...) {
            // Nothing leaves the input thread; the error is noted already.
        }
    }
    // An index outside the list has no slot; such an error reaches the list-wide handler only.
    if (index < 0 || index >= FDevices->Count())
        return;
    TInputSlot& slot = Slot(index);
    std::lock_guard lock(slot.Lock);
    if (slot.Handler.OnInputError) {
        try {
            slot.Handler.OnInputError(text);
        } catch (...) {
        }
    }
}

void MidiInCallback(mmsys::HMIDIIN, mmsys::UINT aMessage, mmsys::DWORD_PTR aInstance, mmsys::DWORD_PTR aParam1,
                    mmsys::DWORD_PTR)
{
    if (aMessage != mmsys::MIM_DATA && aMessage != mmsys::MIM_LONGDATA && aMessage != mmsys::MIM_LONGERROR &&
        aMessage != mmsys::MIM_ERROR)
        return;
    const auto* record = reinterpret_cast<const TSysExData*>(aInstance);
    TMidiInput* input = record == nullptr ? nullptr : record->Owner.load();
    if (input == nullptr)
        return;  // a record kept after its list was freed
    const int index = record->Index;
    // No exception may pass into the service that made this call, so whatever a handler or
    // SetMidiResult raises ends here as a noted text.
    try {
        switch (aMessage) {
        case mmsys::MIM_DATA:
            // The three bytes are packed lowest first: 0x00643C90 gives status 90, data 3C and 64
            // (hex).
            input->DoMidiInData(index, static_cast<uint8_t>(aParam1 & 0xFF), static_cast<uint8_t>((aParam1 >> 8) & 0xFF),
                                static_cast<uint8_t>((aParam1 >> 16) & 0xFF));
            break;
        case mmsys::MIM_LONGDATA:
            input->DoSysExData(index);
            break;
        case mmsys::MIM_LONGERROR:
            input->DoSysExError(index);
            break;
        case mmsys::MIM_ERROR:
            // Input was lost or broken (a SysEx in progress came back broken just before): the
            // service's text says what.
            input->SetMidiResult(static_cast<unsigned>(aParam1));
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        input->NoteCallbackError(e.what(), index);
    } catch (...) {
        input->NoteCallbackError("Unknown error in a MIDI input handler", index);
    }
}

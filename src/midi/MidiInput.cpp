#include "MidiInput.h"

#include "MemoryStream.h"
#include "SysExData.h"

#include <cstdio>
#include <cstring>
#include <exception>

TSysExData::TSysExData(TMidiInput* owner, int index)
    : Owner(owner), Index(index), Stream(std::make_unique<TMemoryStream>())
{
    Header.lpData = Buffer;
    Header.dwBufferLength = kBufferSize;
}

TSysExData::~TSysExData() = default;

TMidiInput::TMidiInput()
{
    const mmsys::UINT count = mmsys::midiInGetNumDevs();
    FClosing = std::make_unique<std::atomic<bool>[]>(count);
    for (mmsys::UINT port = 0; port < count; ++port) {
        mmsys::MIDIINCAPSA caps {};
        SetMidiResult(mmsys::midiInGetDevCapsA(port, &caps, sizeof caps));
        FDevices->AddObject(std::string(caps.szPname, strnlen(caps.szPname, mmsys::MAXPNAMELEN)), nullptr);
        FSysExList.push_back(std::make_unique<TSysExData>(this, static_cast<int>(port)));
    }
}

namespace {

// Records of ports that could not be closed: the service may still write into their buffers,
// so they are kept for the rest of the process instead of being freed.
std::vector<std::unique_ptr<TSysExData>>& KeptRecords()
{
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
            std::fprintf(stderr, "TMidiInput: port %d could not be closed: %s\n", i, e.what());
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
    SetMidiResult(mmsys::midiInOpen(&handle, static_cast<mmsys::UINT>(index),
                                    reinterpret_cast<mmsys::DWORD_PTR>(&MidiInCallback),
                                    reinterpret_cast<mmsys::DWORD_PTR>(&record), mmsys::CALLBACK_FUNCTION));
    FDevices->SetObject(index, handle);
    record.Header.dwFlags = 0;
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
        SetMidiResult(mmsys::midiInReset(static_cast<mmsys::HMIDIIN>(GetHandle(index))));
        SetMidiResult(mmsys::midiInUnprepareHeader(static_cast<mmsys::HMIDIIN>(GetHandle(index)), &record.Header,
                                            sizeof record.Header));
        SetMidiResult(mmsys::midiInClose(static_cast<mmsys::HMIDIIN>(GetHandle(index))));
    } catch (...) {
        // The port stays open and goes on receiving as far as its buffer allows.
        closing = false;
        throw;
    }
    FDevices->SetObject(index, nullptr);
    closing = false;
}

void TMidiInput::DoSysExData(const int index)
{
    TSysExData& record = *FSysExList.at(static_cast<size_t>(index));
    const mmsys::DWORD n = record.Header.dwBytesRecorded;
    if (n == 0)
        return;
    // The buffer is queued again also when the handler raises; its error goes on afterwards.
    std::exception_ptr raised;
    try {
        record.Stream->Write(record.Buffer, n);
        if ((record.Header.dwFlags & mmsys::MHDR_DONE) != 0) {
            record.Stream->SetPosition(0);
            if (OnSysExData)
                OnSysExData(index, record.Stream.get());
        }
    } catch (...) {
        raised = std::current_exception();
    }
    if ((record.Header.dwFlags & mmsys::MHDR_DONE) != 0 || raised)
        record.Stream->Clear();
    Requeue(index);
    if (raised)
        std::rethrow_exception(raised);
}

void TMidiInput::DoSysExError(const int index)
{
    TSysExData& record = *FSysExList.at(static_cast<size_t>(index));
    record.Stream->Clear();
    ++FDroppedSysEx;
    Requeue(index);
}

void TMidiInput::Requeue(const int index)
{
    TSysExData& record = *FSysExList[static_cast<size_t>(index)];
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
    std::lock_guard lock(FErrorMutex);
    return FLastCallbackError;
}

unsigned TMidiInput::CallbackErrorCount() const
{
    std::lock_guard lock(FErrorMutex);
    return FCallbackErrors;
}

void TMidiInput::NoteCallbackError(const std::string& text)
{
    {
        std::lock_guard lock(FErrorMutex);
        ++FCallbackErrors;
        if (FCallbackErrors == 1 || text != FLastCallbackError) {
            FLastCallbackError = text;
            std::fprintf(stderr, "MIDI input: %s\n", text.c_str());
        }
    }
    if (OnInputError) {
        try {
            OnInputError(text);
        } catch (...) {
            // Nothing leaves the input thread; the error is noted already.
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
    try {
        const int index = record->Index;
        switch (aMessage) {
        case mmsys::MIM_DATA:
            if (input->OnMidiInData)
                input->OnMidiInData(index, static_cast<uint8_t>(aParam1 & 0xFF), static_cast<uint8_t>((aParam1 >> 8) & 0xFF),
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
        input->NoteCallbackError(e.what());
    } catch (...) {
        input->NoteCallbackError("Unknown error in a MIDI input handler");
    }
}

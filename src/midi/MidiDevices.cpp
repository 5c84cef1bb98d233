#include "MidiDevices.h"

#include "Exception.h"
#include "MmSystem.h"

TMidiDevices::TMidiDevices() : FDevices(std::make_unique<TStringList>()) {}

TMidiDevices::~TMidiDevices() = default;

void* TMidiDevices::GetHandle(int index) const
{
    if (index < 0 || index >= FDevices->Count())
        throw Exception(Format("%s: Device index out of bounds! (%d)", ClassName(), index));
    return FDevices->Objects(index);
}

std::string TMidiDevices::Name(int index) const
{
    (void)GetHandle(index);  // the same check of the index
    return FDevices->Strings(index);
}

std::vector<std::string> TMidiDevices::Names() const
{
    std::vector<std::string> names;
    for (int i = 0; i < FDevices->Count(); ++i)
        names.push_back(FDevices->Strings(i));
    return names;
}

void TMidiDevices::SetMidiResult(unsigned code)
{
    FMidiResult = code;
    if (code == mmsys::MMSYSERR_NOERROR)
        return;
    char text[mmsys::MAXERRORLENGTH] = {};
    if (mmsys::midiInGetErrorTextA(code, text, sizeof text) == mmsys::MMSYSERR_NOERROR)
        throw Exception(text);
    // No text for the code: it stays recorded and the caller goes on.
}

void TMidiDevices::CloseAll()
{
    const int count = FDevices->Count();
    for (int i = 0; i < count; ++i)
        Close(i);
}

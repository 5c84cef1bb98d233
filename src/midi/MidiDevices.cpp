#include "MidiDevices.h"

#include "Exception.h"
#include "MmSystem.h"

#include <algorithm>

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

std::string TMidiDevices::SystemName(int index) const
{
    const std::string listed = Name(index);
    const auto at = static_cast<size_t>(index);
    return at < FSystemNames.size() ? FSystemNames[at] : listed;
}

std::vector<std::string> TMidiDevices::SystemNames() const
{
    std::vector<std::string> names;
    for (int i = 0; i < FDevices->Count(); ++i)
        names.push_back(SystemName(i));
    return names;
}

std::string TMidiDevices::ListedSystemName(bool output, unsigned port, const std::string& listed)
{
    // A listed name that is one of the system's own is whole; a cut or numbered one stands for
    // the qualified name, the last of the system's names.
    const auto names = mmsys::PortSystemNames(output, port);
    if (names.empty() || std::find(names.begin(), names.end(), listed) != names.end())
        return listed;
    return names.back();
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

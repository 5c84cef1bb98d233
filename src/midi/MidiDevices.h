// The ports of one MIDI direction as a list of names numbered from 0, each with the
// handle of the port while it is open; every MIDI service result passes SetMidiResult.
#pragma once

#include "StringList.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TMidiDevices {
public:
    TMidiDevices();
    virtual ~TMidiDevices();
    TMidiDevices(const TMidiDevices&) = delete;
    TMidiDevices& operator=(const TMidiDevices&) = delete;

    // Opens the port; nothing when it is open already.
    virtual void Open(int index) = 0;
    // Closes the port and clears its slot.
    virtual void Close(int index) = 0;
    // The class's own name, used in error messages ("TMidiOutput").
    virtual const char* ClassName() const = 0;

    // The port's handle, or null when it is not open.
    // Raises "<class>: Device index out of bounds! (<index>)" for an index outside the list.
    void* GetHandle(int index) const;
    // The port's name. Raises as GetHandle does for an index outside the list.
    std::string Name(int index) const;
    // Every port's name, at the port's index.
    std::vector<std::string> Names() const;
    // The port's full name in its MIDI system: the listed name where that is one of the system's
    // names for the port; else (the listed one is cut to 31 bytes or numbered "... #2") its
    // qualified name, "BCR2000:BCR2000 MIDI 1" on ALSA (client:port), a JACK port's whole name;
    // the listed name when the system gave none. As listed with the names.
    // Raises as GetHandle does for an index outside the list.
    std::string SystemName(int index) const;
    // Every port's full name, at the port's index.
    std::vector<std::string> SystemNames() const;
    // Records code; for a failing code that has a text, raises an Exception with exactly that text.
    void SetMidiResult(unsigned code);
    // Close on every port, lowest index first; the first error ends it.
    void CloseAll();

    // The full name of port `port` of the service's listing of the output (`output`) or input
    // ports just made, whose listed name is `listed`.
    static std::string ListedSystemName(bool output, unsigned port, const std::string& listed);

    // One item per port in the service's order: the name, and the open handle in the object slot.
    std::unique_ptr<TStringList> FDevices;
    // The ports' full names, at their index in FDevices; set with it (see ListedSystemName).
    std::vector<std::string> FSystemNames;
    // The last code given to SetMidiResult (0: success). Atomic: the input side's thread
    // passes its results through SetMidiResult too.
    std::atomic<unsigned> FMidiResult {0};
};

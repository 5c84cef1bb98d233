/*
 * Turns the text given for a port into an index of the device list. ChoosePort takes the names
 * once and sends the request one of three ways: no text to OnlyPort, digits to ListedIndex, other
 * text to MatchName. MatchName goes from strict to loose rules and stops at the first that settles
 * on one port. When nothing fits, the exception carries a list built by ListOfPorts.
 */
#include "PortMatch.h"

#include "Exception.h"
#include "MidiDevices.h"
#include "MidiSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace cli {

namespace {

// Folds byte by byte. The unsigned char parameter matters: tolower is undefined for a negative
// char, which bytes above 127 can be.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::vector<int> AllIndexes(const std::vector<std::string>& names)
{
    std::vector<int> all(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        all[i] = static_cast<int>(i);
    return all;
}

// The index digits give, when it is one of the list's (digits past any int are none of them).
std::optional<int> ListedIndex(const std::string& digits, size_t count)
{
    // Leading zeros are dropped, so "007" gives 7. For "000" the search finds nothing, min turns
    // npos into the length, and the empty rest counts as 0.
    const size_t start = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string significant = digits.substr(start);
    // Nine digits reach at most 999999999, which fits an int, so stol below cannot throw out of
    // range.
    if (significant.size() > 9)
        return std::nullopt;
    const long index = significant.empty() ? 0 : std::stol(significant);
    if (static_cast<size_t>(index) >= count)
        return std::nullopt;
    return static_cast<int>(index);
}

// The names of the port as its MIDI system gives them, beside the listed one.
std::vector<std::vector<std::string>> SystemNames(size_t count, const std::string& direction)
{
    std::vector<std::vector<std::string>> all(count);
    for (size_t i = 0; i < count; ++i)
        all[i] = MidiPortSystemNames(direction == "output", static_cast<int>(i));
    return all;
}

// The one index in `found`, or nothing.
std::optional<int> Single(const std::vector<int>& found)
{
    return found.size() == 1 ? std::optional<int>(found[0]) : std::nullopt;
}

// Applies the name rules to a port's listed name, the name `ports` shows for it, and the
// names its MIDI system gives it (a long JACK name in full, say).
int MatchName(const std::vector<std::string>& names, const std::string& wanted, const std::string& direction)
{
    // An exact listed name wins at once, and of two ports with the same name the lower index is
    // taken. The system names are asked for only when this fails.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted)
            return static_cast<int>(i);
    const auto systemNames = SystemNames(names.size(), direction);
    std::vector<int> exact;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& own = systemNames[i];
        if (ShownPortName(names[i]) == wanted || std::find(own.begin(), own.end(), wanted) != own.end())
            exact.push_back(static_cast<int>(i));
    }
    // Several hits here are no error yet: the search goes on with the looser rules.
    if (const auto one = Single(exact))
        return *one;
    const std::string lowered = Lower(wanted);
    std::vector<int> equalIgnoringCase;
    std::vector<int> containing;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string name = Lower(names[i]);
        const auto& own = systemNames[i];
        if (name == lowered ||
            std::any_of(own.begin(), own.end(), [&](const std::string& n) { return Lower(n) == lowered; }))
            equalIgnoringCase.push_back(static_cast<int>(i));
        // Only the listed name is searched for a part, not the system names. With "Synth A" and
        // "Synth B" listed, "h b" gives index 1, while "synth" finds both and raises. An empty
        // text is contained in every name, so it picks a port only when one is listed.
        if (name.find(lowered) != std::string::npos)
            containing.push_back(static_cast<int>(i));
    }
    if (const auto one = Single(equalIgnoringCase))
        return *one;
    if (containing.size() == 1)
        return containing[0];
    if (containing.empty())
        throw Exception("No " + direction + " port matches \"" + ShownPortName(wanted) + "\" (the ports: " +
                        ListOfPorts(names, AllIndexes(names)) + ")");
    throw Exception("\"" + ShownPortName(wanted) + "\" matches " + std::to_string(containing.size()) + " " +
                    direction + " ports (" + ListOfPorts(names, containing) + "); give more of the name, or the index");
}

// Without a choice, index 0 is returned only for a list of exactly one; none and several raise
// different texts.
int OnlyPort(const std::vector<std::string>& names, const std::string& direction)
{
    if (names.size() == 1)
        return 0;
    const std::string lead = direction == "output" ? "Midi output must be selected" : "Midi input must be selected";
    if (names.empty())
        throw Exception(lead + ": no " + direction + " port is listed");
    throw Exception(lead + ": " + std::to_string(names.size()) + " " + direction + " ports are listed (" +
                    ListOfPorts(names, AllIndexes(names)) + "); choose one with --port");
}

}  // namespace

std::vector<std::string> PortNames(const TMidiDevices& devices)
{
    return devices.Names();
}

std::string ListOfPorts(const std::vector<std::string>& names, const std::vector<int>& indexes)
{
    if (indexes.empty())
        return "none";
    std::string text;
    // Each index must lie within names, as it is used unchecked.
    for (const int i : indexes) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(i) + " " + ShownPortName(names[static_cast<size_t>(i)]);
    }
    return text;
}

int ChoosePort(const TMidiDevices& devices, const std::optional<std::string>& wanted, const std::string& direction)
{
    const auto names = PortNames(devices);
    if (!wanted)
        return OnlyPort(names, direction);
    // Digits are never tried as part of a name: with two ports listed, "2000" raises even if a
    // name contains it.
    if (AllDigits(*wanted)) {
        if (const auto index = ListedIndex(*wanted, names.size()))
            return *index;
        throw Exception("There is no " + direction + " port " + *wanted + " (the ports: " +
                        ListOfPorts(names, AllIndexes(names)) + ")");
    }
    return MatchName(names, *wanted, direction);
}

}  // namespace cli

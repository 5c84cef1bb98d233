#include "PortMatch.h"

#include "Exception.h"
#include "MidiDevices.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace cli {

namespace {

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

// The index a digits-only text gives; one too large for an int gives INT_MAX (out of bounds anyway).
int IndexOf(const std::string& digits)
{
    int value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)ptr;
    return ec == std::errc() ? value : std::numeric_limits<int>::max();
}

// Applies the name rules; -1 when `wanted` is digits (the caller checks the index).
int MatchName(const std::vector<std::string>& names, const std::string& wanted, const std::string& direction)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted)
            return static_cast<int>(i);
    const std::string lowered = Lower(wanted);
    std::vector<int> equalIgnoringCase;
    std::vector<int> containing;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string name = Lower(names[i]);
        if (name == lowered)
            equalIgnoringCase.push_back(static_cast<int>(i));
        if (name.find(lowered) != std::string::npos)
            containing.push_back(static_cast<int>(i));
    }
    if (equalIgnoringCase.size() == 1)
        return equalIgnoringCase[0];
    if (containing.size() == 1)
        return containing[0];
    if (containing.empty())
        throw Exception("No " + direction + " port matches \"" + wanted + "\" (the ports: " +
                        ListOfPorts(names, AllIndexes(names)) + ")");
    throw Exception("\"" + wanted + "\" matches " + std::to_string(containing.size()) + " " + direction +
                    " ports (" + ListOfPorts(names, containing) + "); give more of the name, or the index");
}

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
    for (const int i : indexes) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(i) + " " + names[static_cast<size_t>(i)];
    }
    return text;
}

int ChoosePort(const TMidiDevices& devices, const std::optional<std::string>& wanted, const std::string& direction)
{
    const auto names = PortNames(devices);
    if (!wanted)
        return OnlyPort(names, direction);
    if (AllDigits(*wanted)) {
        const int index = IndexOf(*wanted);
        (void)devices.GetHandle(index);  // raises the list's own text for an index outside it
        return index;
    }
    return MatchName(names, *wanted, direction);
}

}  // namespace cli

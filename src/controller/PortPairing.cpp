/*
 * Pairs MIDI ports by comparing their names, without opening anything. PairedInput tries an exact
 * name, then the capture half of a bridge, then a shared client, and the first rule that applies
 * settles the result, even when that is nothing. PairedOutput runs PairedInput over the outputs
 * and looks for the index it was given, so both directions follow the same rules.
 */
#include "PortPairing.h"

#include <algorithm>
#include <string_view>

namespace controller {

std::string ClientOf(const std::string& portName) { return portName.substr(0, portName.find(':')); }

namespace {

constexpr std::string_view kPlayback = "(playback";
constexpr std::string_view kCapture = "(capture";

// What a rule found: nothing, one input, or several (then nothing pairs).
struct Found {
    // Two matches make Decided true but One empty, so an ambiguous exact name stops the search
    // instead of falling through to a looser rule.
    std::vector<int> inputs;
    bool Decided() const { return !inputs.empty(); }
    std::optional<int> One() const { return inputs.size() == 1 ? std::optional<int>(inputs[0]) : std::nullopt; }
};

Found NamedInputs(const std::vector<std::string>& names, const std::vector<std::string>& inputs)
{
    Found found;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (std::find(names.begin(), names.end(), inputs[i]) != names.end())
            found.inputs.push_back(static_cast<int>(i));
    return found;
}

// The output's name with one of its "(playback" replaced by "(capture", for each one it has.
std::vector<std::string> CaptureNames(const std::string& output)
{
    std::vector<std::string> names;
    // One candidate for each occurrence, with the text after it kept: "X:(playback_0) Y" gives
    // "X:(capture_0) Y".
    for (size_t at = output.find(kPlayback); at != std::string::npos; at = output.find(kPlayback, at + 1))
        names.push_back(output.substr(0, at) + std::string(kCapture) + output.substr(at + kPlayback.size()));
    return names;
}

Found ClientInputs(const std::string& output, const std::vector<std::string>& inputs)
{
    Found found;
    const std::string client = ClientOf(output);
    // ClientOf returns a name without a colon whole, so such an input could otherwise pass for a
    // client.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].find(':') != std::string::npos && ClientOf(inputs[i]) == client)
            found.inputs.push_back(static_cast<int>(i));
    return found;
}

}  // namespace

std::optional<int> PairedInput(const std::string& output, const std::vector<std::string>& inputs)
{
    if (const Found same = NamedInputs({output}, inputs); same.Decided())
        return same.One();
    const std::vector<std::string> captures = CaptureNames(output);
    if (!captures.empty())
        return NamedInputs(captures, inputs).One();  // a bridge's client is not the unit
    if (output.find(':') == std::string::npos || ClientOf(output) == "system")
        return std::nullopt;
    return ClientInputs(output, inputs).One();
}

std::optional<int> PairedOutput(int input, const std::vector<std::string>& outputs,
                                const std::vector<std::string>& inputs)
{
    std::optional<int> found;
    for (size_t i = 0; i < outputs.size(); ++i) {
        // An output with no pair yields an empty optional, which equals no index and is skipped.
        if (PairedInput(outputs[i], inputs) != input)
            continue;
        if (found)
            return std::nullopt;  // two outputs reach this input's device: the user says which
        found = static_cast<int>(i);
    }
    return found;
}

}  // namespace controller

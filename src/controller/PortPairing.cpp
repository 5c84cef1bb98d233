#include "PortPairing.h"

namespace controller {

std::string ClientOf(const std::string& portName) { return portName.substr(0, portName.find(':')); }

namespace {

std::optional<int> SameNameInput(const std::string& output, const std::vector<std::string>& inputs)
{
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] == output)
            return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

std::optional<int> PairedInput(const std::string& output, const std::vector<std::string>& inputs)
{
    if (const auto same = SameNameInput(output, inputs))
        return same;
    if (output.find(':') == std::string::npos)
        return std::nullopt;
    const std::string client = ClientOf(output);
    std::optional<int> found;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].find(':') == std::string::npos || ClientOf(inputs[i]) != client)
            continue;
        if (found)
            return std::nullopt;  // several inputs of that client: which one is not ours to guess
        found = static_cast<int>(i);
    }
    return found;
}

}  // namespace controller

#include "Backend.h"

#include <map>
#include <string>
#include <vector>

namespace mmsys {

namespace {
constexpr size_t kMaxName = MAXPNAMELEN - 1;

std::string Shorten(const std::string& name, size_t max)
{
    if (name.size() <= max)
        return name;
    // Keep the start and the end: the end of a port name usually tells ports apart.
    const size_t tail = max / 3;
    const size_t head = max - tail - 1;
    return name.substr(0, head) + "~" + name.substr(name.size() - tail);
}
}  // namespace

std::vector<std::string> MakePortNames(const std::vector<PortInfo>& ports)
{
    std::map<std::string, int> ownCount;
    for (const auto& p : ports)
        ++ownCount[p.name];

    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto& p : ports) {
        const bool unique = ownCount[p.name] == 1 && !p.name.empty();
        names.push_back(Shorten(unique || p.qualified.empty() ? p.name : p.qualified, kMaxName));
    }

    // Number what is still the same after shortening: "name #2", "name #3", ...
    std::map<std::string, int> seen;
    std::map<std::string, int> total;
    for (const auto& n : names)
        ++total[n];
    for (auto& n : names) {
        if (total[n] < 2)
            continue;
        const int k = ++seen[n];
        if (k == 1)
            continue;
        const std::string suffix = " #" + std::to_string(k);
        n = Shorten(n, kMaxName - suffix.size()) + suffix;
    }
    return names;
}

}  // namespace mmsys

#include "Backend.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mmsys {

namespace {
constexpr size_t kMaxName = MAXPNAMELEN - 1;

// A byte inside a UTF-8 character (10xxxxxx): no cut may fall before it.
bool InsideCharacter(const std::string& text, size_t at)
{
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

std::string Shorten(const std::string& name, size_t max)
{
    if (name.size() <= max)
        return name;
    // Keep the start and the end: the end of a port name usually tells ports apart. Both cuts
    // fall between characters, so a UTF-8 name stays UTF-8.
    const size_t tail = max / 3;
    size_t head = max - tail - 1;
    while (head > 0 && InsideCharacter(name, head))
        --head;
    size_t tailStart = name.size() - tail;
    while (InsideCharacter(name, tailStart))
        ++tailStart;
    return name.substr(0, head) + "~" + name.substr(tailStart);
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

    // Number what is still the same after shortening: "name #2", "name #3", ... A number is
    // never one that another port's name already is, so every name in the list is distinct.
    std::map<std::string, int> total;
    for (const auto& n : names)
        ++total[n];
    std::set<std::string> taken;
    for (const auto& n : names)
        taken.insert(n);  // each name once: its first port keeps it
    std::set<std::string> kept;
    for (auto& n : names) {
        if (total[n] < 2 || kept.insert(n).second)
            continue;
        for (int k = 2;; ++k) {
            const std::string suffix = " #" + std::to_string(k);
            const std::string numbered = Shorten(n, kMaxName - suffix.size()) + suffix;
            if (taken.insert(numbered).second) {
                n = numbered;
                break;
            }
        }
    }
    return names;
}

}  // namespace mmsys

#include "JackOwnClients.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace mmsys {

namespace {

constexpr std::string_view kPrefix = "Patchloft-";

}  // namespace

std::string OwnClientName() { return std::string(kPrefix) + std::to_string(getpid()); }

bool IsOwnClientName(std::string_view clientName)
{
    if (clientName.substr(0, kPrefix.size()) != kPrefix)
        return false;
    const std::string_view digits = clientName.substr(kPrefix.size());
    if (digits.empty() || digits[0] == '0')
        return false;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return false;
    // A process of that ID runs (one of another user's answers EPERM).
    return kill(pid, 0) == 0 || errno == EPERM;
}

bool IsOwnPort(jack_port_t* port)
{
    // The client's name is the full name without ":" and the port's short name.
    const std::string_view full = jack_port_name(port);
    const size_t shortLength = std::strlen(jack_port_short_name(port));
    if (full.size() <= shortLength)
        return false;
    return IsOwnClientName(full.substr(0, full.size() - shortLength - 1));
}

}  // namespace mmsys

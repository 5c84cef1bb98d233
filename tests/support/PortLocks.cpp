/*
 * Reads the kernel's table of Unix sockets afresh on each question, keeps the listening ones whose
 * abstract name has the port lock prefix, and picks one by the end of its key. Waiting is the same
 * look repeated every 5 ms.
 */
#include "PortLocks.h"

#include "PortLock.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace support {

namespace {

// The lock among those held whose key ends with " <port>"; empty when none.
std::string LockOf(const std::string& port)
{
    // The space in front keeps port 4:0 from matching a key that ends in 14:0.
    const std::string end = " " + port;
    for (const std::string& name : HeldPortLocks())
        if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
            return name;
    return {};
}

}  // namespace

std::vector<std::string> HeldPortLocks()
{
    // Num RefCount Protocol Flags Type St Inode Path; an abstract name starts with '@'.
    constexpr unsigned long kListening = 0x10000;  // __SO_ACCEPTCON
    std::vector<std::string> names;
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode;
        std::string path;
        // The names contain spaces, so the rest of the line is taken whole; a socket without a
        // name leaves path empty.
        std::getline(fields >> std::ws, path);
        // The flags are in hex without a prefix, hence base 16.
        if ((std::stoul(flags, nullptr, 16) & kListening) != 0 && path.rfind("@patchloft-port ", 0) == 0)
            names.push_back(path.substr(1));
    }
    return names;
}

bool PortLockHeld(const std::string& port) { return !LockOf(port).empty(); }

std::string WaitForPortLockHolder(const std::string& port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const std::string name = LockOf(port); !name.empty())
            return mmsys::PortLock::HolderOf(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

}  // namespace support

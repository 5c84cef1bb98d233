#include "PortLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace mmsys {

namespace {

constexpr char kPrefix[] = "patchloft-port ";

// The socket address of a lock: sun_path begins with a NUL (the abstract namespace), then the
// name, without a terminating NUL (the address length says where it ends).
socklen_t AddressOf(const std::string& name, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The program a process runs, by the first word of its command line (its own name for itself,
// in full), else by the kernel's short name for it; empty when the process is gone.
std::string ProgramOf(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first.empty()) {
        std::ifstream comm(proc + "/comm");
        std::getline(comm, first);
    }
    const size_t slash = first.rfind('/');
    if (slash != std::string::npos)
        first.erase(0, slash + 1);
    // Printable characters only, at most 80: the name goes into a message.
    std::string program;
    for (const char c : first)
        if (c >= 0x20 && c < 0x7F && program.size() < 80)
            program += c;
    return program;
}

// Who holds the lock at `address`: "<program> (pid N)" as the kernel knows the process that
// bound it; "another Patchloft" when it cannot tell (the holder's queue of such questions is
// full, or it has just ended). Asked by connecting: the holder never answers, and need not,
// since the kernel gives the peer's credentials at once.
std::string HolderAt(const sockaddr_un& address, socklen_t length)
{
    std::string holder = "another Patchloft";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return holder;
    ucred peer {};
    socklen_t size = sizeof peer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
        const std::string program = ProgramOf(peer.pid);
        holder = (program.empty() ? std::string("patchloft") : program) + " (pid " + std::to_string(peer.pid) + ")";
    }
    close(fd);
    return holder;
}

}  // namespace

PortLock::PortLock(int fd) : FFd(fd) {}

PortLock::~PortLock() { close(FFd); }

std::string PortLock::HolderOf(const std::string& socketName)
{
    sockaddr_un address {};
    const socklen_t length = AddressOf(socketName, address);
    return HolderAt(address, length);
}

std::string PortLock::SocketName(const std::string& key)
{
    constexpr size_t kMaxName = sizeof(sockaddr_un::sun_path) - 1;  // after the leading NUL
    std::string name = kPrefix + key;
    if (name.size() <= kMaxName)
        return name;
    // A long key (a JACK port's name may be 300 characters) keeps its start and gets a hash of
    // the whole: distinct long keys stay distinct names.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : key)
        hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    name.resize(kMaxName - std::strlen(tail));
    return name + tail;
}

Status PortLock::Take(const std::string& key, const std::string& shownName, std::unique_ptr<PortLock>& out)
{
    out.reset();
    sockaddr_un address {};
    const socklen_t length = AddressOf(SocketName(key), address);
    // A few rounds: a round that ends without a decision met a holder that gave the lock back
    // between our bind and our question.
    for (int round = 0; round < 16; ++round) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Status::Fail(shownName + ": cannot take its lock: " + std::strerror(errno));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            // Listening lets a second opener ask who holds the lock (HolderAt).
            if (listen(fd, SOMAXCONN) != 0) {
                // Still held; only without a name for the texts of others.
            }
            out.reset(new PortLock(fd));
            return Status::Ok();
        }
        const int error = errno;
        close(fd);
        if (error != EADDRINUSE)
            return Status::Fail(shownName + ": cannot take its lock: " + std::strerror(error));
        const std::string holder = HolderAt(address, length);
        if (holder != "another Patchloft" || round == 15)
            return Status::Fail(shownName + " is in use by " + holder);
    }
    return Status::Fail(shownName + " is in use by another Patchloft");
}

Status PortLock::TakeFor(bool output, const Backend& backend, const PortInfo& port, const std::string& shownName,
                         std::unique_ptr<PortLock>& out)
{
    out.reset();
    const std::optional<std::string> key = backend.LockKey(port);
    if (!key)
        return Status::Ok();
    return Take(std::string(output ? "out " : "in ") + *key, shownName, out);
}

}  // namespace mmsys

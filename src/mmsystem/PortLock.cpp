#include "PortLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

extern char* program_invocation_short_name;  // glibc: the program's name without its folder

namespace mmsys {

namespace {

// A folder only this user may enter: a real folder (lstat: no link), ours, mode 0700 or less.
bool OwnPrivateFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && path[0] == '/' && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string FallbackFolder() { return "/tmp/patchloft-" + std::to_string(getuid()); }

// A file name for any key: letters, digits, '.', '-' and '_' as they are, every other byte as
// %XX; a long key keeps its start and gets its hash, so that names stay short enough.
std::string FileNameFor(const std::string& key)
{
    std::string name;
    for (const unsigned char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    constexpr size_t kMaxName = 160;
    if (name.size() > kMaxName) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a over the whole key
        for (const unsigned char c : key)
            hash = (hash ^ c) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        name = name.substr(0, kMaxName) + tail;
    }
    return "patchloft-port-" + name + ".lock";
}

// Who holds the lock, as its holder wrote it: printable characters only, at most 80.
std::string HolderOf(int fd)
{
    char buffer[81] = {};
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    std::string holder;
    for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] >= 0x20 && buffer[i] < 0x7F)
            holder += buffer[i];
    return holder.empty() ? "another Patchloft" : holder;
}

std::string OwnHolderText()
{
    const char* program = program_invocation_short_name;
    return std::string(program != nullptr && *program != '\0' ? program : "patchloft") + " (pid " +
           std::to_string(getpid()) + ")";
}

}  // namespace

PortLock::PortLock(int fd, std::string path, std::string ownFolder)
    : FFd(fd), FPath(std::move(path)), FOwnFolder(std::move(ownFolder))
{
}

PortLock::~PortLock()
{
    // Removed while still locked: whoever opened this file meanwhile finds, once it has the
    // lock, that the path no longer leads to it, and starts again.
    unlink(FPath.c_str());
    close(FFd);
    if (!FOwnFolder.empty())
        rmdir(FOwnFolder.c_str());  // fails, as it should, while other locks are in it
}

std::string PortLock::Folder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && OwnPrivateFolder(runtime))
        return runtime;
    const std::string own = FallbackFolder();
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return OwnPrivateFolder(own) ? own : std::string();
}

Status PortLock::Take(const std::string& folder, const std::string& key, const std::string& shownName,
                      std::unique_ptr<PortLock>& out)
{
    out.reset();
    if (folder.empty())
        return Status::Ok();
    const std::string path = folder + "/" + FileNameFor(key);
    const std::string ownFolder = folder == FallbackFolder() ? folder : std::string();
    // A few rounds: each one that ends without a decision lost a race with a holder that just
    // gave the lock back (its file, or our own folder, went away meanwhile).
    for (int round = 0; round < 16; ++round) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            // Our own folder went away with the last lock in it: made again, and checked again.
            if (errno == ENOENT && !ownFolder.empty() && (mkdir(ownFolder.c_str(), 0700) == 0 || errno == EEXIST) &&
                OwnPrivateFolder(ownFolder))
                continue;
            return Status::Ok();  // a link, or no way to make the file: no lock
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
            close(fd);
            return Status::Ok();
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                const std::string holder = HolderOf(fd);
                close(fd);
                return Status::Fail(shownName + " is in use by " + holder);
            }
            close(fd);
            if (error == EINTR)
                continue;
            return Status::Ok();
        }
        struct stat now {};
        if (lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            close(fd);  // the holder before us removed this file: start again with a new one
            continue;
        }
        const std::string holder = OwnHolderText();
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
            // Still locked, only without a name for the texts of others.
        }
        out.reset(new PortLock(fd, path, ownFolder));
        return Status::Ok();
    }
    return Status::Ok();
}

Status PortLock::TakeFor(bool output, const Backend& backend, const PortInfo& port, const std::string& shownName,
                         std::unique_ptr<PortLock>& out)
{
    out.reset();
    const std::string system = backend.Name();
    std::string key = std::string(output ? "out " : "in ") + system + " ";
    if (system == "JACK") {
        // Ports of one name on two servers are two ports; libjack picks the server this way.
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        key += std::string(server != nullptr && *server != '\0' ? server : "default") + " ";
    } else if (system != "ALSA") {
        return Status::Ok();
    }
    return Take(Folder(), key + port.address, shownName, out);
}

}  // namespace mmsys

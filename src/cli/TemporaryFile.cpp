#include "TemporaryFile.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr const char* kSuffix = ".part";
// How much of FILE's name the hidden name repeats: FILE's name may be as long as the file system
// takes one.
constexpr size_t kStemLength = 200;

std::string Folder(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

// ".FILE.": what every hidden name for FILE begins with.
std::string Stem(const std::string& path)
{
    return "." + std::filesystem::path(path).filename().string().substr(0, kStemLength) + ".";
}

// Eight hex digits for the machine (FNV-1a of its host name): a writer's process id means
// something only on its own machine, and a folder may be shared between machines.
std::string HostMark()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    uint32_t hash = 2166136261u;
    for (const char* c = host; *c != '\0'; ++c)
        hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
    char mark[9];
    std::snprintf(mark, sizeof mark, "%08x", hash);
    return mark;
}

bool IsHex(const std::string& s)
{
    return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The writer's process id from the middle of a hidden name, "PID-HOST-XXXXXXXX", when it is one
// of this machine's; 0 otherwise.
pid_t WriterOnThisMachine(const std::string& middle, const std::string& host)
{
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 ||
        middle.find_first_not_of("0123456789") != dash || middle.size() != dash + 18 || middle[dash + 9] != '-' ||
        middle.compare(dash + 1, 8, host) != 0 || !IsHex(middle.substr(dash + 10)))
        return 0;
    const long pid = std::stol(middle.substr(0, dash));
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::string ProcLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::string TemporaryFile::NameFor(const std::string& path, pid_t pid, unsigned random)
{
    char middle[40];
    std::snprintf(middle, sizeof middle, "%d-%s-%08x", static_cast<int>(pid), HostMark().c_str(), random);
    return (std::filesystem::path(Folder(path)) / (Stem(path) + middle + kSuffix)).string();
}

void TemporaryFile::RemoveStale(const std::string& path)
{
    const std::string stem = Stem(path);
    const std::string host = HostMark();
    DIR* dir = opendir(Folder(path).c_str());
    if (dir == nullptr)
        return;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= stem.size() + std::strlen(kSuffix) || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) != 0)
            continue;
        const pid_t writer =
            WriterOnThisMachine(name.substr(stem.size(), name.size() - stem.size() - std::strlen(kSuffix)), host);
        if (writer == 0 || kill(writer, 0) == 0 || errno != ESRCH)
            continue;  // not such a name, or its writer is still there (another user's too)
        struct stat info {};
        if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == geteuid())
            unlinkat(dirFd, name.c_str(), 0);
    }
    closedir(dir);
}

int TemporaryFile::Create(const std::string& path, bool allowUnnamed)
{
    FPath = path;
    FName.clear();
    FDone = false;
    FMade = false;
    RemoveStale(path);
    if (allowUnnamed) {
        FFd = open(Folder(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (FFd >= 0) {
            // It is linked by its /proc/self/fd entry (a link by the descriptor alone needs a
            // privilege): without /proc it is made with a name.
            struct stat viaProc {}, own {};
            if (stat(ProcLink(FFd).c_str(), &viaProc) == 0 && fstat(FFd, &own) == 0 &&
                viaProc.st_ino == own.st_ino && viaProc.st_dev == own.st_dev) {
                FMade = true;
                return FFd;
            }
            close(FFd);
            FFd = -1;
        }
        // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without them.
    }
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        FName = NameFor(path, getpid(), static_cast<unsigned>(random()));
        FFd = open(FName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (FFd >= 0 || errno != EEXIST)
            break;
    }
    if (FFd < 0)
        FName.clear();
    FMade = FFd >= 0;
    return FFd;
}

int TemporaryFile::LinkTo(const std::string& name) const
{
    return linkat(AT_FDCWD, ProcLink(FFd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

std::string TemporaryFile::LinkHidden() const
{
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NameFor(FPath, getpid(), static_cast<unsigned>(random()));
        const int error = LinkTo(name);
        if (error == 0)
            return name;
        errno = error;
        if (error != EEXIST)
            break;
    }
    return {};
}

int TemporaryFile::Place(bool replace)
{
    if (!FMade || FDone)
        return EBADF;
    int error = 0;
    if (Unnamed() && !replace) {
        error = LinkTo(FPath);
    } else if (Unnamed()) {
        // No link replaces a name: linked under a hidden one, then renamed over FILE.
        const std::string hidden = LinkHidden();
        if (hidden.empty())
            return errno;
        if (rename(hidden.c_str(), FPath.c_str()) != 0) {
            error = errno;
            unlink(hidden.c_str());
        }
    } else if (renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, FPath.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL && !replace) {
            // A file system without the flag: a hard link is made only where no name is.
            error = link(FName.c_str(), FPath.c_str()) == 0 ? 0 : errno;
            if (error == 0)
                unlink(FName.c_str());
        }
    }
    if (error == 0)
        FDone = true;
    return error;
}

std::string TemporaryFile::Keep()
{
    if (!FMade || FDone)
        return {};
    if (Unnamed())
        FName = LinkHidden();
    FDone = !FName.empty();
    return FName;
}

void TemporaryFile::Remove()
{
    if (FMade && !FDone && !FName.empty())
        unlink(FName.c_str());
    FDone = true;
}

}  // namespace cli

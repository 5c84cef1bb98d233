#include "OutputFile.h"

#include "Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

OutputFile::OutputFile(const std::string& path, bool force) : FPath(path)
{
    FFd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FCreated = FFd >= 0;
    if (FFd < 0 && errno == EEXIST) {
        if (!force)
            throw Exception(Format("File %s exists; give --force to overwrite it", path.c_str()));
        FFd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (FFd < 0)
        throw Exception(Format("Cannot create file %s: %s", path.c_str(), std::strerror(errno)));
}

OutputFile::~OutputFile()
{
    if (FFd >= 0)
        close(FFd);
}

void OutputFile::Write(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const auto n = write(FFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Exception(Format("Cannot write file %s: %s", FPath.c_str(), std::strerror(errno)));
        done += static_cast<size_t>(n);
    }
}

void OutputFile::Begin()
{
    if (FCreated)
        return;
    struct stat info {};
    if (fstat(FFd, &info) != 0 || (S_ISREG(info.st_mode) && ftruncate(FFd, 0) != 0))
        throw Exception(Format("Cannot write file %s: %s", FPath.c_str(), std::strerror(errno)));
}

void OutputFile::Discard()
{
    if (FFd >= 0)
        close(FFd);
    FFd = -1;
    if (FCreated)
        unlink(FPath.c_str());
}

void OutputFile::Close()
{
    const int fd = FFd;
    FFd = -1;
    if (close(fd) != 0)
        throw Exception(Format("Cannot write file %s: %s", FPath.c_str(), std::strerror(errno)));
}

}  // namespace cli

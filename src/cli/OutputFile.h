// The file a command writes what it got from a port into (receive, backup), written straight
// through. It is made (or, with --force, opened) before the port, so a file that exists is
// refused before anything happens; but a file that exists is emptied only by Begin, once there
// is something to write; Discard takes back what a command that never began did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class OutputFile {
public:
    // Raises "File <path> exists; give --force to overwrite it" (without `force`) and
    // "Cannot create file <path>: <system text>".
    OutputFile(const std::string& path, bool force);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Raises "Cannot write file <path>: <system text>".
    void Write(const std::vector<uint8_t>& bytes);
    // Empties a file that was there before: from now on it holds what is written. Only a regular
    // file has a length to cut; a device or a pipe (/dev/null, a FIFO) is written as it is.
    void Begin();
    // Closes it: a file made here is removed, one that was there is left as it was (unless Begin
    // emptied it).
    void Discard();
    // Closes it; raises "Cannot write file <path>: <system text>".
    void Close();

private:
    std::string FPath;
    int FFd = -1;
    bool FCreated = false;  // made by this command, not there before
};

}  // namespace cli

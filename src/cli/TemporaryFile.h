#pragma once

#include <string>
#include <sys/types.h>

namespace cli {

// The file that becomes a regular FILE once it is whole (see OutputFile).
//
// Where the file system can, it has no name until then (O_TMPFILE, linked into place at the
// end): a process killed on the way leaves nothing behind. Elsewhere it is a hidden file beside
// FILE, ".FILE.PID-HOST-XXXXXXXX.part" (PID its writer's process, HOST a mark of the machine it
// runs on); whenever one is made for FILE, those of writers on this machine that have gone
// (killed on the way) are removed first, so they never pile up. A name of that form is also
// what an unnamed one gets for a moment when it replaces a FILE, and where what came stays
// when it cannot be put into place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes it for `path`, with no name where the file system can (`allowUnnamed`), and
    // opens it for writing: the descriptor, or -1 with errno set.
    int Create(const std::string& path, bool allowUnnamed = true);
    bool Made() const { return FMade; }
    bool Unnamed() const { return FName.empty(); }
    // Its name while it has one of its own; empty when it is unnamed.
    const std::string& Name() const { return FName; }

    // Gives it the name `path`, in one step: over a file that is there when `replace`, else
    // failing with EEXIST where there is one. The descriptor must still be open. 0, or the
    // errno of the failure (the temporary file is then still there).
    int Place(bool replace);
    // Gives what it holds a name beside `path` of its own, to stay after a failed Place: that
    // name, or empty when none could be made.
    std::string Keep();
    // Takes it back: a named one is removed; an unnamed one goes with its descriptor.
    void Remove();

    // The hidden names for `path` of the writer `pid` on this machine, and the removal of
    // those whose writer has gone (only regular files of this user's).
    static std::string NameFor(const std::string& path, pid_t pid, unsigned random);
    static void RemoveStale(const std::string& path);

private:
    // Links the unnamed file to `name`; 0 or the errno.
    int LinkTo(const std::string& name) const;
    // Links it under a fresh hidden name: that name, or empty with errno set.
    std::string LinkHidden() const;

    std::string FPath;
    std::string FName;  // empty while unnamed
    int FFd = -1;       // not owned: OutputFile closes it
    bool FMade = false;
    bool FDone = false;  // put into place, kept or removed
};

}  // namespace cli

// What the tests of every folder share. Each part stands alone; a test includes this header
// and links patchloft_test_support.
#pragma once

#include "Backend.h"
#include "MmSystem.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TMemoryStream;

namespace support {

using Bytes = std::vector<uint8_t>;

// ---- result codes -------------------------------------------------------------------

// The service's text for `code`, or "(none)" when it has none.
std::string TextOf(mmsys::MMRESULT code);

// ---- SysEx --------------------------------------------------------------------------

// A SysEx of `size` bytes (at least 2), F0 ... F7, with data bytes that tell their places
// apart: (place * 7 + seed) % 0x80.
Bytes SysEx(size_t size, uint8_t seed = 0);
// The bytes of `parts` one after the other.
Bytes Joined(const std::vector<Bytes>& parts);
// The bytes cut after each F7 into messages; what follows the last F7 is left out.
std::vector<Bytes> CutAtF7(const Bytes& bytes);
// The stream's content, whatever its position.
Bytes BytesOf(const TMemoryStream& stream);
// "F0 01 F7": two upper-case hex digits a byte, one blank between them.
std::string Hex(const uint8_t* bytes, size_t count);
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// ---- text ---------------------------------------------------------------------------

// Whether `text` is well-formed UTF-8 (no cut character, no stray continuation byte).
bool ValidUtf8(const std::string& text);

// ---- programs -----------------------------------------------------------------------

struct ProgramRun {
    int code = -1;  // its exit status; -1 when it did not exit (a signal, or killed after 30 s)
    std::string out;
    std::string err;
};
// Runs `program` with `args` as they are (no shell between), in folder `dir`, standard input
// empty: what it wrote on standard output and standard error, kept in files in `dir`.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir);

// ---- temporary folders --------------------------------------------------------------

// A folder of its own under the system's temporary folder ("<prefix>-XXXXXX"), removed with
// everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "patchloft-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // The path of `name` in the folder (nothing is made).
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }
    // Writes a file in the folder and gives its path.
    std::string Write(const std::string& name, const Bytes& bytes) const;
    std::string Write(const std::string& name, const std::string& text) const;
    // The content of a file (empty when it cannot be read).
    static Bytes Read(const std::filesystem::path& path);

private:
    std::filesystem::path FPath;
};

// ---- the service's fault hook -------------------------------------------------------

// The calls the fault hook was asked about, in order; safe on any thread.
class CallLog {
public:
    void Add(const std::string& call);
    std::vector<std::string> Calls() const;
    // How many times `call` was asked about.
    int Count(const std::string& call) const;
    void Clear();

private:
    mutable std::mutex FMutex;
    std::vector<std::string> FCalls;
};

// Puts in a fault hook under which each call named in `codes` gives its code and every other
// goes through; every call asked about goes to the log it gives. SetFaultHook(nullptr) takes
// it out (the fixtures do in TearDown).
std::shared_ptr<CallLog> ScriptFaults(std::map<std::string, mmsys::MMRESULT> codes);
// Puts in a fault hook under which the `nth` call of `call` (counted from 1, on any thread)
// gives `code`, and every other call goes through; every call asked about goes to the log.
std::shared_ptr<CallLog> FailNthCall(const std::string& call, int nth, mmsys::MMRESULT code);

// ---- a backend's input --------------------------------------------------------------

// Records what a backend's input connection hands on, in order.
class RecordingSink final : public mmsys::InputSink {
public:
    struct Item {
        enum class Kind { Short, SysEx, Error } kind;
        Bytes bytes;
        std::string text;
    };
    void ShortMessage(const uint8_t* bytes, size_t count) override;
    void SysExBytes(const uint8_t* bytes, size_t count) override;
    void InputError(const std::string& text) override;

    // Waits until `pred(items)` holds, `timeout` at most; gives whether it holds.
    template <typename Pred>
    bool WaitUntil(std::chrono::milliseconds timeout, Pred pred)
    {
        std::unique_lock lock(FMutex);
        return FCond.wait_for(lock, timeout, [&] { return pred(FItems); });
    }
    std::vector<Item> Items() const;
    // The items as text: "S 90 3C 64" (short), "X F0 01" (SysEx bytes), "E" (error).
    std::vector<std::string> Calls() const;

private:
    void Add(Item item);
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    std::vector<Item> FItems;
};

}  // namespace support

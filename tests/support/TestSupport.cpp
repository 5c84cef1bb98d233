/*
 * Gives the tests their tools: SysEx data built and taken apart, a program run with its output
 * caught, temporary folders, and scripted failures of MIDI calls. ScriptFaults and FailNthCall
 * both install the service's one fault hook, so the later call replaces the earlier; the hook
 * writes the name of each call to a CallLog it shares with the test. CallLog and RecordingSink
 * guard their lists with a mutex and hand out copies, so a test can look while another thread
 * adds. A test that sets a hook must take it out again.
 */
#include "TestSupport.h"

#include "MemoryStream.h"


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace support {

std::string TextOf(mmsys::MMRESULT code)
{
    char text[mmsys::MAXERRORLENGTH] = {};
    return mmsys::midiInGetErrorTextA(code, text, sizeof text) == mmsys::MMSYSERR_NOERROR ? text : "(none)";
}

// Data bytes stay below 0x80 by the remainder, so no F7 can turn up inside. size must be at least
// 2 to hold both ends; with 0 there is no front to write.
Bytes SysEx(size_t size, uint8_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + seed) % 0x80);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

Bytes Joined(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<Bytes> CutAtF7(const Bytes& bytes)
{
    std::vector<Bytes> messages;
    Bytes current;
    for (const uint8_t b : bytes) {
        current.push_back(b);
        if (b == 0xF7) {
            messages.push_back(std::move(current));
            // A moved-from vector has no promised contents, so it is emptied before the next
            // message.
            current.clear();
        }
    }
    return messages;
}

bool ValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 110 two, 1110 three, 11110 four. 0xE2 >>
        // 4 is 14, so three bytes; a continuation byte such as 0x80 fits none and gives 0.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked against the end first, as the loop below reads up to text[i +
        // length - 1].
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

Bytes BytesOf(const TMemoryStream& stream) { return Bytes(stream.Memory(), stream.Memory() + stream.Size()); }

std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string s;
    char two[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(bytes[i]));
        s += two;
    }
    return s;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir)
{
    // Files rather than pipes: a program that prints a lot cannot stall on a full pipe while the
    // loop below only waits for its end.
    const std::filesystem::path out = dir / ".program-out";
    const std::filesystem::path err = dir / ".program-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added: the output files open before the change of folder, so a
    // relative dir still names them rightly, while a relative program path is looked up from dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program ended by a signal, the SIGKILL after 30 s included, gives -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto text = [](const std::filesystem::path& path) {
        const Bytes bytes = TempDir::Read(path);
        std::filesystem::remove(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(out);
    run.err = text(err);
    return run;
}

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the name it chose over the six X's, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern);
    FPath = pattern;
}

TempDir::~TempDir()
{
    // Given an error code, remove_all does not throw for a file it cannot remove; an exception
    // must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const
{
    const auto path = FPath / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string TempDir::Write(const std::string& name, const std::string& text) const
{
    return Write(name, Bytes(text.begin(), text.end()));
}

Bytes TempDir::Read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void CallLog::Add(const std::string& call)
{
    std::lock_guard lock(FMutex);
    FCalls.push_back(call);
}

std::vector<std::string> CallLog::Calls() const
{
    std::lock_guard lock(FMutex);
    return FCalls;
}

int CallLog::Count(const std::string& call) const
{
    std::lock_guard lock(FMutex);
    return static_cast<int>(std::count(FCalls.begin(), FCalls.end(), call));
}

void CallLog::Clear()
{
    std::lock_guard lock(FMutex);
    FCalls.clear();
}

std::shared_ptr<CallLog> ScriptFaults(std::map<std::string, mmsys::MMRESULT> codes)
{
    auto log = std::make_shared<CallLog>();
    mmsys::SetFaultHook([log, codes = std::move(codes)](const char* call) -> std::optional<mmsys::MMRESULT> {
        log->Add(call);
        const auto it = codes.find(call);
        if (it == codes.end())
            return std::nullopt;
        return it->second;
    });
    return log;
}

std::shared_ptr<CallLog> FailNthCall(const std::string& call, int nth, mmsys::MMRESULT code)
{
    auto log = std::make_shared<CallLog>();
    // Shared, since a copy of the hook must go on with the same count; atomic, as calls may come
    // from several threads.
    auto seen = std::make_shared<std::atomic<int>>(0);
    mmsys::SetFaultHook([log, call, nth, code, seen](const char* name) -> std::optional<mmsys::MMRESULT> {
        log->Add(name);
        // The count goes up only for a matching name, as && stops before it otherwise, and == lets
        // just the nth one fail.
        if (call == name && ++*seen == nth)
            return code;
        return std::nullopt;
    });
    return log;
}

void RecordingSink::ShortMessage(const uint8_t* bytes, size_t count) { Add({Item::Kind::Short, {bytes, bytes + count}, {}}); }
void RecordingSink::SysExBytes(const uint8_t* bytes, size_t count) { Add({Item::Kind::SysEx, {bytes, bytes + count}, {}}); }
void RecordingSink::InputError(const std::string& text) { Add({Item::Kind::Error, {}, text}); }

std::vector<RecordingSink::Item> RecordingSink::Items() const
{
    std::lock_guard lock(FMutex);
    return FItems;
}

std::vector<std::string> RecordingSink::Calls() const
{
    std::vector<std::string> calls;
    // Items returns a copy taken under the lock, so the text is made without holding up Add.
    for (const auto& item : Items()) {
        const char* kind = item.kind == Item::Kind::Short ? "S" : item.kind == Item::Kind::SysEx ? "X" : "E";
        calls.push_back(item.bytes.empty() ? kind : std::string(kind) + " " + Hex(item.bytes));
    }
    return calls;
}

void RecordingSink::Add(Item item)
{
    std::lock_guard lock(FMutex);
    FItems.push_back(std::move(item));
    FCond.notify_all();
}

}  // namespace support

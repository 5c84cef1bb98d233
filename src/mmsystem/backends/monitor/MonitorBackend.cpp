#include "MonitorBackend.h"

#include <chrono>
#include <string>

namespace mmsys {

bool BclLineOf(const uint8_t* b, size_t n, int& index, std::string& line)
{
    static const uint8_t kHead[] = {0xF0, 0x00, 0x20, 0x32};
    if (n < 10 || b[n - 1] != 0xF7 || std::equal(kHead, kHead + 4, b) == false || b[6] != 0x20)
        return false;
    index = (b[7] & 0x7F) << 7 | (b[8] & 0x7F);
    line.assign(reinterpret_cast<const char*>(b + 9), n - 10);
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

namespace {

class MonitorOutput final : public OutputConnection {
public:
    explicit MonitorOutput(std::FILE* out) : FOut(out) {}

    Status SendShort(const uint8_t* bytes, size_t count) override { return Print(bytes, count); }
    Status SendLong(const uint8_t* bytes, size_t count) override { return Print(bytes, count); }
    Status Close() override { return Status::Ok(); }

private:
    Status Print(const uint8_t* bytes, size_t count)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - FOpened)
                            .count();
        std::string text = std::to_string(ms) + " ms  " + std::to_string(count) + " bytes ";
        char hex[4];
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
            text += hex;
        }
        int index = 0;
        std::string line;
        if (BclLineOf(bytes, count, index, line))
            text += "  BCL " + std::to_string(index) + ": " + line;
        text += '\n';
        if (std::fwrite(text.data(), 1, text.size(), FOut) != text.size() || std::fflush(FOut) != 0)
            return Status::Fail("The monitor cannot write to its output");
        return Status::Ok();
    }

    std::FILE* FOut;
    std::chrono::steady_clock::time_point FOpened = std::chrono::steady_clock::now();
};

class MonitorBackend final : public Backend {
public:
    explicit MonitorBackend(std::FILE* out) : FOut(out) {}
    std::string Name() const override { return "monitor"; }
    std::vector<PortInfo> OutputPorts() override { return {{"Patchloft Monitor", "Patchloft Monitor", "monitor"}}; }
    std::vector<PortInfo> InputPorts() override { return {}; }
    Status OpenOutput(const PortInfo&, std::unique_ptr<OutputConnection>& out) override
    {
        out = std::make_unique<MonitorOutput>(FOut);
        return Status::Ok();
    }
    Status OpenInput(const PortInfo&, InputSink&, std::unique_ptr<InputConnection>&) override
    {
        return Status::Fail("The monitor has no input");
    }

private:
    std::FILE* FOut;
};

}  // namespace

std::shared_ptr<Backend> CreateMonitorBackend(std::FILE* out) { return std::make_shared<MonitorBackend>(out); }

}  // namespace mmsys

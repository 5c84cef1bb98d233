/*
 * Plays BCF2000 and BCR2000 units in memory, with faults that a test can set. Bytes reach
 * Simulator::Arrive, which joins them into whole messages and passes each to every unit's Receive;
 * the answers wait in a queue by due time until the Run thread emits them. A unit keeps a current
 * setup and 32 presets: a block of BCL lines without errors replaces the current setup, and a
 * store block copies that to a preset. Simulator and unit each have a mutex, taken in that order.
 * Start comes before any answer can go out, and Stop ends the thread.
 */
#include "SimulatedController.h"

#include "AnswerLedger.h"

#include <cstdio>

namespace bcsim {

using namespace controller;

namespace {

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    // Text of spaces alone ends here, since substr would throw on npos.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string RevOf(uint8_t model) { return model == kModelBcf2000 ? "$rev F1" : "$rev R1"; }

}  // namespace

// Frames each line with its index from 0 and joins the messages with nothing between them.
Bytes BclFile(const std::vector<std::string>& lines)
{
    Bytes bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Bytes message = bcl::FrameBclLine(static_cast<int>(i), lines[i]);
        bytes.insert(bytes.end(), message.begin(), message.end());
    }
    return bytes;
}

SimulatedController::SimulatedController(uint8_t model, uint8_t device)
    : identity(model == kModelBcf2000 ? "BCF2000 1.10" : "BCR2000 1.10"), FModel(model), FDevice(device)
{
    for (int preset = 1; preset <= 32; ++preset) {
        // The longest name line, that of preset 32, has 23 characters and fits with its end mark.
        char name[40];
        std::snprintf(name, sizeof name, "  .name 'Sim preset %d'", preset);
        FPresets[preset] = {RevOf(model), "$preset", name, "  .snapshot off", "  .request off",
                            "  .egroups 4", "  .fkeys on", "  .lock off", "$encoder 1", "  .easypar CC 1 1 0 127 absolute",
                            "  .showvalue on", "  .mode 1dot", "  .resolution 96", "$end"};
    }
    FCurrent = FPresets[1];
}

// Judges one line by its place in the block, for Receive, which holds the lock. Index 0 starts a
// new block whatever came before, so a block broken off leaves nothing behind.
int SimulatedController::Code(int index, const std::string& text)
{
    int code = 0;
    if (index == 0) {
        FBlock.clear();
        FBlockClean = true;
        FStoreInto.reset();
        const auto model = bcl::RevModel(text);
        if (!model)
            code = 6;
        else if (*model != FModel)
            code = 5;
    } else if (index != FNext) {
        code = 22;
    }
    FNext = index + 1;
    // Comes last, so the code set by the test replaces whatever the checks found.
    if (FFaults.errorAt && *FFaults.errorAt == index)
        code = FFaults.errorCode;
    return code;
}

std::vector<Bytes> SimulatedController::Receive(const Bytes& bytes)
{
    const auto message = ParseBcMessage(bytes);
    if (!message)
        return {};
    if ((message->device != FDevice && message->device != kAnyDevice) ||
        (message->model != FModel && message->model != kAnyModel))
        return {};
    std::lock_guard lock(FMutex);
    switch (static_cast<Command>(message->command)) {
    case Command::IdentityRequest: {
        const Bytes text(identity.begin(), identity.end());
        return {Frame(FDevice, FModel, Command::Identity, text)};
    }
    case Command::DataRequest: {
        if (message->data.size() != 1)
            return {};
        const uint8_t what = message->data[0];
        // Requests beyond the limit are counted too. With dataRequestsAnswered at 2 the first two
        // are answered and later ones are not; a negative value sets no limit.
        const int asked = FDataRequests++;
        if (FFaults.dataRequestsAnswered >= 0 && asked >= FFaults.dataRequestsAnswered)
            return {};
        std::vector<std::string> lines;
        if (what == kCurrentSetup)
            lines = FCurrent;
        else if (what < 32)
            lines = FPresets[what + 1];
        else
            return {};
        auto framed = Lines(lines);
        // Taken out after framing, so the other lines keep their indexes and the receiver sees 0,
        // 1, 3.
        if (what < 32 && FFaults.gapInPresets.count(what + 1) != 0 && framed.size() > 2)
            framed.erase(framed.begin() + 2);
        return framed;
    }
    case Command::BclLine: {
        const auto line = ParseBclLine(*message);
        if (!line)
            return {};
        FReceived.emplace_back(line->index, line->text);
        const int code = Code(line->index, line->text);
        // One bad line spoils the whole block, until a line with index 0 starts the next.
        FBlockClean = FBlockClean && code == 0;
        const std::string text = Trimmed(line->text);
        // The number is hexadecimal and follows the 8 characters of the prefix: "$store $03" gives
        // 3. The copy waits for $end, when the whole block is known to be without errors.
        if (text.rfind("$store $", 0) == 0)
            FStoreInto = std::stoi(text.substr(8), nullptr, 16);
        else
            FBlock.push_back(line->text);
        if (text == "$end") {
            if (FBlockClean && FStoreInto && *FStoreInto >= 1 && *FStoreInto <= 32)
                FPresets[*FStoreInto] = FCurrent;
            else if (FBlockClean)
                FCurrent = FBlock;
            FNext = 0;
        }
        // These faults hold back the answer alone; by now the line has had its full effect on the
        // unit.
        if (FFaults.silent || FFaults.lostAt.count(line->index) != 0)
            return {};
        return {FrameLineAnswer(FDevice, FModel, line->index, code)};
    }
    default:
        return {};
    }
}

std::vector<Bytes> SimulatedController::Lines(const std::vector<std::string>& lines) const
{
    std::vector<Bytes> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (FFaults.stopBackupAfter >= 0 && static_cast<int>(i) >= FFaults.stopBackupAfter)
            break;
        out.push_back(FrameBclLine(static_cast<int>(i), lines[i], FDevice, FModel));
    }
    return out;
}

void SimulatedController::SetFaults(const Faults& faults)
{
    std::lock_guard lock(FMutex);
    // Replaces the whole set, so a fault not named goes back to its default. The setups and the
    // count of data requests stay as they are.
    FFaults = faults;
}

std::chrono::milliseconds SimulatedController::AnswerDelay() const
{
    std::lock_guard lock(FMutex);
    return FFaults.delay;
}

std::optional<std::chrono::milliseconds> SimulatedController::DoubledAfter() const
{
    std::lock_guard lock(FMutex);
    return FFaults.doubledAfter;
}

std::vector<std::string> SimulatedController::Preset(int preset) const
{
    std::lock_guard lock(FMutex);
    return FPresets.at(preset);
}

std::vector<std::string> SimulatedController::Current() const
{
    std::lock_guard lock(FMutex);
    return FCurrent;
}

std::vector<std::pair<int, std::string>> SimulatedController::Received() const
{
    std::lock_guard lock(FMutex);
    return FReceived;
}

Simulator::Simulator(std::vector<SimulatedController*> units) : FUnits(std::move(units)) {}

Simulator::~Simulator() { Stop(); }

void Simulator::Start(Emit emit)
{
    // Set before the thread starts, as Run calls it without the lock.
    FEmit = std::move(emit);
    FThread = std::thread([this] { Run(); });
}

void Simulator::Stop()
{
    {
        // The flag changes under the lock, so Run cannot miss the wake between its test of FQuit
        // and its wait.
        std::lock_guard lock(FMutex);
        FQuit = true;
    }
    FWake.notify_all();
    // Not joinable when Start never ran or Stop already did, which lets the destructor call Stop
    // again.
    if (FThread.joinable())
        FThread.join();
}

void Simulator::Arrive(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return;
    std::lock_guard lock(FMutex);
    // A start byte drops whatever unfinished message came before; pieces without one are added to
    // it.
    if (bytes[0] == 0xF0)
        FCurrent.clear();
    FCurrent.insert(FCurrent.end(), bytes, bytes + size);
    if (FCurrent.back() != 0xF7)
        return;
    const auto now = std::chrono::steady_clock::now();
    FArrived.push_back({FCurrent, now});
    for (SimulatedController* unit : FUnits) {
        const auto doubled = unit->DoubledAfter();
        for (auto& answer : unit->Receive(FCurrent)) {
            // No answer overtakes an earlier one, even when the delay gets shorter: if the last is
            // due at 50 ms, one that could go at 10 ms waits until 50.
            const auto due = std::max(now + unit->AnswerDelay(), FLastDue);
            FLastDue = due;
            FDue.emplace(due, answer);
            // The copy keeps its own pace: it holds back no answer of the first route.
            if (doubled)
                FDue.emplace(due + *doubled, std::move(answer));
        }
    }
    FCurrent.clear();
    FWake.notify_all();
}

void Simulator::Run()
{
    std::unique_lock lock(FMutex);
    while (!FQuit) {
        if (FDue.empty()) {
            FWake.wait(lock);
            continue;
        }
        const auto due = FDue.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            // An arrival ends this wait early, and the loop then looks again at which answer is
            // due first.
            FWake.wait_until(lock, due);
            continue;
        }
        Bytes message = std::move(FDue.begin()->second);
        FDue.erase(FDue.begin());
        FEmitted.push_back({message, std::chrono::steady_clock::now()});
        // The receiver may send at once and so come back into Arrive, which needs this mutex. The
        // message was recorded before, so Emitted already has it when the receiver reacts.
        lock.unlock();
        FEmit(message);
        lock.lock();
    }
}

std::vector<Simulator::Sent> Simulator::Emitted() const
{
    std::lock_guard lock(FMutex);
    return FEmitted;
}

std::vector<Simulator::Sent> Simulator::Arrived() const
{
    std::lock_guard lock(FMutex);
    return FArrived;
}

}  // namespace bcsim

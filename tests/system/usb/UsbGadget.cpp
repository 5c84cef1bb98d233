/*
 * Builds a USB MIDI gadget out of configfs directories and attribute files, binds it to a device
 * controller and takes it away again. The order is construct, Plug, DeviceSide, and then Unplug or
 * the destructor. The kernel brings devices up and down in its own time, so Plug and Unplug poll
 * until the sound system shows the change. The gadget's own card is looked up by its id, the
 * host's view of it by the product name in the ALSA sequencer. Free functions beside the class
 * tell whether such tests can run here and who is subscribed to a client.
 */
#include "UsbGadget.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace patchloft::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kGadgets = "/sys/kernel/config/usb_gadget";
// Both device controllers of the test kernel (dummy_hcd num=2).
const char* const kControllers[] = {"dummy_udc.0", "dummy_udc.1"};

// The file is opened without O_CREAT, so a missing attribute is an error and not a new file. The
// text goes in one write, since configfs hands each write to the attribute as a complete value; a
// short count therefore throws too.
void WriteFile(const fs::path& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    const ssize_t n = write(fd, text.data(), text.size());
    // Kept before close, which may overwrite errno.
    const int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write \"" + text + "\" to " + path.string() + ": " + std::strerror(err));
}

void MakeDir(const fs::path& path)
{
    // A directory that is already there sets no error, so it is accepted as it stands.
    std::error_code ec;
    fs::create_directory(path, ec);
    if (ec)
        throw std::runtime_error("cannot make " + path.string() + ": " + ec.message());
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
template <typename Pred>
bool WaitUntil(std::chrono::milliseconds timeout, Pred pred)
{
    const auto until = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

namespace {

// The client's number, or -1.
int ClientNamed(snd_seq_t* seq, const std::string& name)
{
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    // The query moves on to the next client above the number held in info, so -1 makes client 0
    // the first one looked at.
    snd_seq_client_info_set_client(info, -1);
    while (snd_seq_query_next_client(seq, info) >= 0)
        if (name == snd_seq_client_info_get_name(info))
            return snd_seq_client_info_get_client(info);
    return -1;
}

}  // namespace

// False also when the sequencer cannot be opened.
bool SequencerHasClient(const std::string& name)
{
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
        return false;
    const bool found = ClientNamed(seq, name) >= 0;
    snd_seq_close(seq);
    return found;
}

// Counts the subscribers that read from port 0 of the named client. The result is 0 as well when
// the client is not there or the sequencer does not open.
int ReadersOf(const std::string& name)
{
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
        return 0;
    int count = 0;
    if (const int client = ClientNamed(seq, name); client >= 0) {
        snd_seq_query_subscribe_t* query = nullptr;
        snd_seq_query_subscribe_alloca(&query);
        snd_seq_addr_t root{static_cast<unsigned char>(client), 0};
        snd_seq_query_subscribe_set_root(query, &root);
        snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
        snd_seq_query_subscribe_set_index(query, 0);
        // The query fails at the first index past the last subscriber: with two readers, indexes 0
        // and 1 succeed, 2 ends the loop and the count is 2.
        while (snd_seq_query_port_subscribers(seq, query) >= 0) {
            ++count;
            snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
        }
    }
    snd_seq_close(seq);
    return count;
}

std::string SoundCardState()
{
    std::string state;
    const auto add = [&](const fs::path& path) {
        std::ifstream in(path);
        // Card numbers without a MIDI device have no such file and are left out.
        if (!in)
            return;
        state += "--- " + path.string() + "\n";
        state.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    add("/proc/asound/cards");
    for (int card = 0; card < 8; ++card)
        add("/proc/asound/card" + std::to_string(card) + "/midi0");
    return state;
}

std::string UsbGadget::Unavailable()
{
    if (!fs::is_directory(kGadgets))
        return "no USB gadget configfs at " + kGadgets.string() + " (the modules and the mount of run.sh --usb)";
    for (const char* controller : kControllers)
        if (!fs::exists(fs::path("/sys/class/udc") / controller))
            return std::string("no USB device controller ") + controller + " (module dummy_hcd, num=2)";
    return "";
}

std::string UsbTestsUnavailable()
{
    if (access("/dev/snd/seq", R_OK | W_OK) != 0)
        return "no ALSA sequencer here (/dev/snd/seq); these tests run inside the test kernel";
    // The test kernel's init says whether it loaded the USB MIDI modules (gadgets are made only
    // there, never on the machine that runs the tests), or why it could not.
    std::string why;
    if (std::ifstream missing("/run/patchloft-usb-unavailable"); missing)
        std::getline(missing, why);
    else if (access("/run/patchloft-usb-ready", F_OK) != 0)
        why = "not inside the test kernel booted for USB (scripts/kernel/run.sh --usb)";
    // The gadget's own requirements are looked at only when the init gave no reason against it.
    if (why.empty())
        why = UsbGadget::Unavailable();
    return why.empty() ? "" : "no USB MIDI gadget can be made here: " + why;
}

UsbGadget::UsbGadget(const std::string& product, const std::string& controller, const std::string& cardId)
    : FRoot(kGadgets / ("patchloft-" + product)), FProduct(product), FController(controller), FCardId(cardId)
{
    if (const std::string why = Unavailable(); !why.empty())
        throw std::runtime_error(why);
    MakeDir(FRoot);
    // The Linux Foundation's id for a composite gadget: no quirk of the host's driver applies.
    WriteFile(FRoot / "idVendor", "0x1d6b");
    WriteFile(FRoot / "idProduct", "0x0104");
    MakeDir(FRoot / "strings/0x409");
    WriteFile(FRoot / "strings/0x409/manufacturer", "Patchloft tests");
    WriteFile(FRoot / "strings/0x409/product", product);
    WriteFile(FRoot / "strings/0x409/serialnumber", "1");
    MakeDir(FRoot / "configs/c.1");
    MakeDir(FRoot / "functions/midi.unit");
    WriteFile(FRoot / "functions/midi.unit/in_ports", "1");
    WriteFile(FRoot / "functions/midi.unit/out_ports", "1");
    WriteFile(FRoot / "functions/midi.unit/id", FCardId);
    std::error_code ec;
    // The link makes the function part of the configuration. It comes after the port counts and
    // the id, which the MIDI function no longer lets change once it is linked.
    fs::create_directory_symlink(FRoot / "functions/midi.unit", FRoot / "configs/c.1/midi.unit", ec);
    if (ec)
        throw std::runtime_error("cannot put the MIDI function into the gadget's configuration: " + ec.message());
}

UsbGadget::~UsbGadget()
{
    try {
        if (FPlugged)
            Unplug();
    } catch (const std::exception&) {
        // removing it below fails as well then; nothing more to do in a destructor
    }
    // Taken down from the inside out: configfs refuses to remove a function or configuration that
    // is still linked, and the gadget's root while either is left. The empty name is the root
    // itself, so it stays last. Errors are ignored.
    std::error_code ec;
    fs::remove(FRoot / "configs/c.1/midi.unit", ec);
    for (const char* dir : {"functions/midi.unit", "configs/c.1", "strings/0x409", ""})
        fs::remove(FRoot / dir, ec);
}

void UsbGadget::Plug(std::chrono::milliseconds timeout)
{
    WriteFile(FRoot / "UDC", FController);
    // Set before the wait, so that the destructor still unbinds a gadget whose wait timed out.
    FPlugged = true;
    // Both ends must be up: the gadget's card, which DeviceSide needs, and the host's sequencer
    // client.
    if (!WaitUntil(timeout, [&] { return Card() >= 0 && SequencerHasClient(FProduct); }))
        throw std::runtime_error("the USB gadget " + FProduct + " was not listed by the sequencer within " +
                                 std::to_string(timeout.count()) + " ms");
}

void UsbGadget::Unplug(std::chrono::milliseconds timeout)
{
    // An empty name unbinds the controller. The newline is needed because a write of no bytes
    // would not reach the attribute.
    WriteFile(FRoot / "UDC", "\n");
    FPlugged = false;
    if (!WaitUntil(timeout, [&] { return !SequencerHasClient(FProduct); }))
        throw std::runtime_error("the sequencer still lists " + FProduct + " " + std::to_string(timeout.count()) +
                                 " ms after it was unplugged");
}

int UsbGadget::Card() const { return snd_card_get_index(FCardId.c_str()); }

// The number is looked up at each call, as a card may get another one when plugged in again. Card
// 1 gives "hw:1,0"; before Plug there is no card and this throws.
std::string UsbGadget::DeviceSide() const
{
    const int card = Card();
    if (card < 0)
        throw std::runtime_error("the USB gadget's own card is not there");
    return "hw:" + std::to_string(card) + ",0";
}

}  // namespace patchloft::test

// The port listing: the backends in use, their ports of each direction in one numbered list,
// and the name and kind of each port.
#include "MmSystem.h"
#include "Service.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace mmsys {

// Keeps one cached port list per direction and answers the name and caps queries from it. The two
// count calls list the ports afresh, while lookups by id read the cached list and build it only
// when that direction has none yet. A port's id is its index in that list, so it can mean another
// port after the next count call. One mutex guards the backends and both lists.
std::vector<std::shared_ptr<Backend>> DiscoverBackends();  // Discovery.cpp

namespace {

std::mutex gListingMutex;
bool gBackendsChosen = false;
std::vector<std::shared_ptr<Backend>> gBackends;
std::vector<ListedPort> gOutputs;
std::vector<ListedPort> gInputs;
bool gOutputsListed = false;
bool gInputsListed = false;

// Caller must hold gListingMutex. An empty discovery result counts as chosen too, so discovery
// isn't repeated on each call. The copy lets Backends() hand out the list after the lock is
// released.
std::vector<std::shared_ptr<Backend>> BackendsLocked()
{
    if (!gBackendsChosen) {
        gBackends = DiscoverBackends();
        gBackendsChosen = true;
    }
    return gBackends;
}

// Runs with gListingMutex held, since it reads the backends. Ports follow backend order, then each
// backend's own order, and that position becomes the id.
std::vector<ListedPort> ListPorts(bool output)
{
    std::vector<ListedPort> ports;
    std::vector<PortInfo> infos;
    for (const auto& b : BackendsLocked()) {
        for (auto& info : output ? b->OutputPorts() : b->InputPorts()) {
            // Copied before the move on the next line empties it; infos and ports stay index for
            // index, so names[i] belongs to ports[i].
            infos.push_back(info);
            ports.push_back({b, std::move(info), {}});
        }
    }
    const auto names = MakePortNames(infos);
    for (size_t i = 0; i < ports.size(); ++i)
        ports[i].name = names[i];
    return ports;
}

// Lists the direction afresh and gives the number of its ports.
UINT ListNow(bool output)
{
    std::lock_guard lock(gListingMutex);
    auto& list = output ? gOutputs : gInputs;
    list = ListPorts(output);
    (output ? gOutputsListed : gInputsListed) = true;
    return static_cast<UINT>(list.size());
}

void CopyName(char (&dest)[MAXPNAMELEN], const std::string& name)
{
    // MakePortNames gives at most MAXPNAMELEN - 1 bytes, so the cleared rest leaves a terminating
    // NUL.
    std::memset(dest, 0, sizeof dest);
    std::memcpy(dest, name.data(), std::min<size_t>(name.size(), MAXPNAMELEN));
}

}  // namespace

bool FindListed(bool output, UINT_PTR id, ListedPort& out)
{
    std::lock_guard lock(gListingMutex);
    auto& list = output ? gOutputs : gInputs;
    bool& listed = output ? gOutputsListed : gInputsListed;
    if (!listed) {
        list = ListPorts(output);
        listed = true;
    }
    // The id is unsigned, so -1 arrives as a huge value and is refused here.
    if (id >= list.size())
        return false;
    out = list[id];
    return true;
}

void SetBackends(std::vector<std::shared_ptr<Backend>> backends)
{
    std::lock_guard lock(gListingMutex);
    // Read before the move below. An empty vector means none chosen, so the next use discovers the
    // backends again.
    gBackendsChosen = !backends.empty();
    gBackends = std::move(backends);
    gOutputs.clear();
    gInputs.clear();
    gOutputsListed = gInputsListed = false;
}

std::vector<std::shared_ptr<Backend>> Backends()
{
    std::lock_guard lock(gListingMutex);
    return BackendsLocked();
}

std::vector<std::string> PortSystemNames(bool output, UINT_PTR id)
{
    ListedPort port;
    if (!FindListed(output, id, port))
        return {};
    std::vector<std::string> names;
    // When both names are equal, the second is dropped and one is returned.
    for (const auto& name : {port.info.name, port.info.qualified})
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    return names;
}

OutputLimit OutputPortLimit(UINT_PTR id)
{
    ListedPort port;
    if (!FindListed(true, id, port))
        return {};
    const BridgeLimit bridge = port.backend->OutputBridgeLimit(port.info);
    OutputLimit limit{bridge.maxMessageBytes, bridge.reason, bridge.advice, std::nullopt};
    if (bridge.farQualified.empty())
        return limit;
    // The far end, found in the same listing (another system's port): only where exactly one fits.
    std::lock_guard lock(gListingMutex);
    int found = 0;
    for (size_t i = 0; i < gOutputs.size(); ++i) {
        const PortInfo& other = gOutputs[i].info;
        if (gOutputs[i].backend != port.backend && other.qualified == bridge.farQualified &&
            other.address.starts_with(bridge.farAddressPrefix)) {
            limit.direct = static_cast<UINT>(i);
            ++found;
        }
    }
    // With two matches direct holds the later index, which is ambiguous, so it is cleared.
    if (found != 1)
        limit.direct.reset();
    return limit;
}

// What both kinds of caps are filled with: after the fault hook and the checks of the record
// and the port, the record is cleared and gets the maker, the version and the port's name.
template <typename Caps>
MMRESULT GetCaps(const char* call, bool output, UINT_PTR id, Caps* caps, UINT size)
{
    if (const auto fault = Fault(call))
        return *fault;
    if (caps == nullptr || size != sizeof(Caps))
        return MMSYSERR_INVALPARAM;
    ListedPort port;
    if (!FindListed(output, id, port))
        return MMSYSERR_BADDEVICEID;
    std::memset(caps, 0, sizeof *caps);
    caps->wMid = 0xFF;
    caps->vDriverVersion = 0x0100;
    CopyName(caps->szPname, port.name);
    return MMSYSERR_NOERROR;
}

UINT midiOutGetNumDevs() { return ListNow(true); }

MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc)
{
    const MMRESULT r = GetCaps("midiOutGetDevCapsA", true, uDeviceID, pmoc, cbmoc);
    // On failure pmoc may be null, so it is written only after success.
    if (r == MMSYSERR_NOERROR) {
        pmoc->wTechnology = MOD_MIDIPORT;
        pmoc->wChannelMask = 0xFFFF;
    }
    return r;
}

UINT midiInGetNumDevs() { return ListNow(false); }

MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic)
{
    return GetCaps("midiInGetDevCapsA", false, uDeviceID, pmic, cbmic);
}

}  // namespace mmsys

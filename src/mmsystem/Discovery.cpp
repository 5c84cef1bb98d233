// Which MIDI systems answer: the ALSA sequencer, then a running JACK server; the monitor
// where neither does.
#include "Backend.h"
#include "backends/alsa/AlsaBackend.h"
#include "backends/jack/JackBackend.h"
#include "backends/monitor/MonitorBackend.h"

namespace mmsys {

std::vector<std::shared_ptr<Backend>> DiscoverBackends()
{
    std::vector<std::shared_ptr<Backend>> found;
    if (auto alsa = CreateAlsaBackend())
        found.push_back(std::move(alsa));
    if (auto jack = CreateJackBackend())
        found.push_back(std::move(jack));
    if (found.empty())
        found.push_back(CreateMonitorBackend());
    return found;
}

void UseMonitorOnly() { SetBackends({CreateMonitorBackend()}); }

}  // namespace mmsys

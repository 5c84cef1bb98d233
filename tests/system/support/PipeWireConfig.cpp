/*
 * Builds the text of a PipeWire daemon configuration for a graph clocked by a dummy driver node,
 * so cycles run without a sound card, with an optional ALSA sequencer bridge.
 */
#include "PipeWireConfig.h"

namespace patchloft::test {

std::string PipeWireConfig(unsigned quantum, bool alsaSeqBridge)
{
    // Goes into the text unchecked; the limits written beside it are 16 and 8192. At the fixed
    // 48000 Hz rate, 256 gives cycles of about 5.3 ms.
    const std::string q = std::to_string(quantum);
    // Tells PipeWire which plugin library holds the api.alsa.* factories. The bridge object below
    // names one of them, so both fragments depend on the same flag.
    const std::string bridgeLib = alsaSeqBridge ? "    api.alsa.* = alsa/libspa-alsa\n" : "";
    const std::string bridge = alsaSeqBridge ? "    { factory = spa-node-factory\n"
                                               "      args = { factory.name = api.alsa.seq.bridge node.name = Midi-Bridge } }\n"
                                             : "";
    // The spa-node-factory used under context.objects comes from
    // libpipewire-module-spa-node-factory, so that module must stay listed.
    return "context.properties = {\n"
           "    core.daemon = true\n"
           "    core.name = pipewire-0\n"
           "    default.clock.rate = 48000\n"
           "    default.clock.quantum = " + q + "\n"
           "    default.clock.min-quantum = 16\n"
           "    default.clock.max-quantum = 8192\n"
           "    support.dbus = false\n"
           "}\n"
           "context.spa-libs = {\n"
           "    support.* = support/libspa-support\n" +
           bridgeLib +
           "}\n"
           "context.modules = [\n"
           "    { name = libpipewire-module-protocol-native }\n"
           "    { name = libpipewire-module-access }\n"
           "    { name = libpipewire-module-metadata }\n"
           "    { name = libpipewire-module-spa-node-factory }\n"
           "    { name = libpipewire-module-client-node }\n"
           "    { name = libpipewire-module-adapter }\n"
           "    { name = libpipewire-module-link-factory }\n"
           "]\n"
           "context.objects = [\n"
           "    { factory = spa-node-factory\n"
           "      args = { factory.name = support.node.driver node.name = Dummy-Driver\n"
           "               node.group = pipewire.dummy priority.driver = 20000 } }\n" +
           bridge +
           "]\n";
}

}  // namespace patchloft::test

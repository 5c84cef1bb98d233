// The port lists over the in-process backend: a fixture that gives each test fresh lists and
// a backend of its own, and the text that an operation raises.
#pragma once

#include "Backend.h"
#include "Exception.h"
#include "Midi.h"
#include "PortLists.h"
#include "backends/virtual/VirtualBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A test puts its backend in place with UseBackend (in SetUp or later). Afterwards the fault
// hook is taken out, the port lists are freed (closing the input ports still open) and no
// backend is left.
class VirtualBackendTest : public testing::Test {
protected:
    void TearDown() override
    {
        mmsys::SetFaultHook(nullptr);
        support::FreePortLists();
        mmsys::SetBackends({});
    }

    // Frees the port lists, then makes `backend` with these ports the only one: the next
    // MidiOutput() and MidiInput() list them.
    void UseBackend(std::vector<std::string> outputs, std::vector<std::string> inputs = {})
    {
        support::FreePortLists();
        backend = std::make_shared<mmsys::VirtualBackend>(std::move(outputs), std::move(inputs));
        mmsys::SetBackends({backend});
    }

    std::shared_ptr<mmsys::VirtualBackend> backend;
};

// The message of the Exception that `f` raises, or "(nothing raised)".
inline std::string Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

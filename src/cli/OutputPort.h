// Keeping an output port open for the time of one command.
#pragma once

#include "MidiOutput.h"

#include <exception>

namespace cli {

// Keeps an output port open for one send and closes it on every way out. On the way out of an
// error, a failing close is not reported: the error that ended the send is the one to see.
class OpenOutputPort {
public:
    explicit OpenOutputPort(int port) : FPort(port) { MidiOutput()->Open(FPort); }
    ~OpenOutputPort()
    {
        if (FOpen && MidiOutput()->GetHandle(FPort) != nullptr) {
            try {
                MidiOutput()->Close(FPort);
            } catch (const std::exception&) {
            }
        }
    }
    OpenOutputPort(const OpenOutputPort&) = delete;
    OpenOutputPort& operator=(const OpenOutputPort&) = delete;
    void Close()
    {
        FOpen = false;
        MidiOutput()->Close(FPort);
    }

private:
    int FPort;
    bool FOpen = true;
};

}  // namespace cli

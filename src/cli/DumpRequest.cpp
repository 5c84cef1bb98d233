/*
 * Loads a request, picks the output it leaves on and sends it. The calls have a fixed order: the
 * constructor fills the stream and its layout, ChooseOutput sets the port index, and Send uses
 * both. Send without ChooseOutput would work with port index -1.
 */
#include "DumpRequest.h"

#include "Commands.h"
#include "Exception.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "OutputPort.h"
#include "PortMatch.h"
#include "PortCarries.h"
#include "PortPairing.h"
#include "SendFile.h"

#include <numeric>

namespace cli {

DumpRequest::DumpRequest(const std::string& file) : FName(ShownFileName(file))
{
    LoadFileOrStandardInput(FFile, file);
    FLayout = loader::CutMessages(FFile);
    if (FLayout.messages.empty())
        throw Exception("The request " + FName + " has no whole message (none ends in F7); nothing was sent");
    // Whole messages before the leftover are held back too: two complete messages and 5 stray
    // bytes send nothing.
    if (FLayout.trailingBytes > 0)
        throw Exception(Format("The request %s has %lld bytes after its last F7: it may be cut short; nothing was sent",
                               FName.c_str(), static_cast<long long>(FLayout.trailingBytes)));
}

void DumpRequest::ChooseOutput(int input, const std::optional<std::string>& wanted)
{
    TMidiOutput& output = *MidiOutput();
    if (wanted) {
        FOutput = ChoosePort(output, wanted, "output");
    } else if (const auto paired = controller::PairedOutput(input, output.SystemNames(), MidiInput()->SystemNames())) {
        FOutput = *paired;
    } else {
        const auto names = PortNames(output);
        std::vector<int> all(names.size());
        std::iota(all.begin(), all.end(), 0);
        throw Exception("No output port pairs with input port " + ShownPortName(MidiInput()->SystemName(input)) +
                        "; give --output PORT (the output ports: " + ListOfPorts(names, all) + ")");
    }
    FOutputName = ShownPortName(output.Name(FOutput));
    // A request the port cannot carry whole fails before the input is listened to.
    loader::CheckPortCarries(FOutput, FLayout, FName);
}

void DumpRequest::Send()
{
    OpenOutputPort open(FOutput);
    TMemoryStream packet;
    // Holds the last message number the progress callback was given, so a failure before its first
    // call reports 0.
    int gone = 0;
    try {
        loader::SendFile(FFile, packet, FOutput, [&gone](const loader::SendProgress& step) {
            gone = step.message;
            return true;
        });
    } catch (const Exception& e) {
        // If the last step reported was message 2 of 5, the port's text is followed by "2 of 5
        // request messages had gone out".
        throw Exception(Format("%s; %d of %d request messages had gone out", e.Message().c_str(), gone, Messages()));
    }
    // Stands outside the try, so an exception from closing is raised without the message count.
    open.Close();
}

}  // namespace cli

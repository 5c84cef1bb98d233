// The output port list against the in-process backend and scripted service results.
#include "Backend.h"
#include "Exception.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MidiTestSupport.h"
#include "MmSystem.h"
#include "TestSupport.h"
#include "backends/virtual/VirtualBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using mmsys::Status;
using mmsys::VirtualBackend;
using testing::ElementsAre;

namespace {

// A code the service has no text for: failing with it is only recorded.
constexpr mmsys::MMRESULT kNoTextCode = 0x0777;

// Runs a TMidiOutput against an in-process backend and checks both ends: the list's names, handles
// and FMidiResult on one side, the calls that arrived on the other. Script makes named service
// calls return a code and starts the log that Calls reads, while backend->FailNext makes the
// backend itself fail with a free text. A code that has a text is raised as an exception; one
// without is only kept in FMidiResult and the work goes on. The relist tests further down change
// the backend's ports under a live list and check that open handles follow their port's name.
class MidiOutputTest : public VirtualBackendTest {
protected:
    // Three ports make 0 to 2 the valid indexes, so -1 and 3 are the nearest bad ones.
    void SetUp() override { Use({"Synth A", "Synth B", "Synth C"}); }

    void Use(std::vector<std::string> outputs) { UseBackend(std::move(outputs)); }

    // The named service calls give the code; every other call goes through.
    void Script(std::map<std::string, mmsys::MMRESULT> codes) { log = support::ScriptFaults(std::move(codes)); }
    // The calls the service was asked for since the last Script.
    std::vector<std::string> Calls() const { return log->Calls(); }

    static std::string TextOf(mmsys::MMRESULT code) { return support::TextOf(code); }

    // Null until the first Script, and Calls dereferences it, so a test must call Script before
    // Calls. Each Script puts a new log here, which is how a test leaves earlier calls out of its
    // count.
    std::shared_ptr<support::CallLog> log;
};

TEST_F(MidiOutputTest, ListsPortsInOrderWithDuplicatesKeptApart)
{
    // The equal names stand at 0 and 2 with another between them, so the order is checked along
    // with the names.
    Use({"Twin", "Other", "Twin"});
    TMidiOutput out;
    ASSERT_EQ(out.FDevices->Count(), 3);
    EXPECT_EQ(out.FDevices->Strings(1), "Other");
    // The service makes equal names distinct, so the user can tell them apart.
    EXPECT_NE(out.FDevices->Strings(0), out.FDevices->Strings(2));
    // Listing opens nothing, so each slot starts out with a null object.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out.FDevices->Objects(i), nullptr);
    EXPECT_EQ(out.FMidiResult, 0u);
    // The names as the window and the terminal program read them.
    EXPECT_THAT(out.Names(), testing::ElementsAre(out.FDevices->Strings(0), "Other", out.FDevices->Strings(2)));
    EXPECT_EQ(out.Name(1), "Other");
}

TEST_F(MidiOutputTest, NoPortsGiveAnEmptyListAndNoCapsQuery)
{
    Use({});
    // An empty script injects no fault and only starts the log. It has to come before the
    // constructor, because the calls made while listing are the ones being checked.
    Script({});
    TMidiOutput out;
    EXPECT_EQ(out.FDevices->Count(), 0);
    EXPECT_THAT(Calls(), testing::IsEmpty());
}

TEST_F(MidiOutputTest, LongNamesStayWithinThePortNameField)
{
    const std::string longName(60, 'x');
    Use({longName, "Short"});
    TMidiOutput out;
    // Only the upper bound is checked, not where the 60 characters are cut. The short neighbour
    // shows that one overlong name leaves the next entry alone.
    EXPECT_LE(out.FDevices->Strings(0).size(), 32u);
    EXPECT_EQ(out.FDevices->Strings(1), "Short");
}

TEST_F(MidiOutputTest, CapsFailureWithTextLeavesNoListAndTheNextCallTriesAgain)
{
    Script({{"midiOutGetDevCapsA", mmsys::MMSYSERR_NODRIVER}});
    // The exception leaves the process-wide list unmade, so the next MidiOutput() builds it from
    // the start instead of handing out a half-filled one.
    EXPECT_EQ(Raised([] { MidiOutput(); }), TextOf(mmsys::MMSYSERR_NODRIVER));
    // Takes the scripted fault away, so the second attempt can get through its caps queries.
    mmsys::SetFaultHook(nullptr);
    TMidiOutput* first = MidiOutput();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->FDevices->Count(), 3);
    EXPECT_EQ(MidiOutput(), first);
}

TEST_F(MidiOutputTest, CapsFailureWithoutTextIsOnlyRecorded)
{
    Script({{"midiOutGetDevCapsA", kNoTextCode}});
    TMidiOutput out;
    // The failed query does not cost the port its entry: indexes still match the service's port
    // numbers.
    EXPECT_EQ(out.FDevices->Count(), 3);
    EXPECT_EQ(out.FMidiResult, kNoTextCode);
}

TEST_F(MidiOutputTest, BadIndexesRaiseTheirTwoMessages)
{
    TMidiOutput out;
    TMemoryStream s;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    // Two kinds of message: the calls that check the index themselves name TMidiOutput, while Send
    // lets the list's own error through. A change that gives Send its own check first would change
    // the text callers see.
    const std::vector<Case> cases = {
        {"GetHandle -1", [&] { out.GetHandle(-1); }, "TMidiOutput: Device index out of bounds! (-1)"},
        {"GetHandle count", [&] { out.GetHandle(3); }, "TMidiOutput: Device index out of bounds! (3)"},
        {"Open", [&] { out.Open(3); }, "TMidiOutput: Device index out of bounds! (3)"},
        {"Close", [&] { out.Close(-1); }, "TMidiOutput: Device index out of bounds! (-1)"},
        {"Name", [&] { out.Name(3); }, "TMidiOutput: Device index out of bounds! (3)"},
        {"SendSysEx", [&] { out.SendSysEx(7, &s); }, "TMidiOutput: Device index out of bounds! (7)"},
        // Send reads the slot from the list itself, so the list's own error comes first.
        {"Send", [&] { out.Send(-1, 0x90, 0x3C, 0x7F); }, "List index out of bounds (-1)"},
        {"Send past end", [&] { out.Send(3, 0x90, 0x3C, 0x7F); }, "List index out of bounds (3)"},
    };
    // Started after the constructor, so the queries made while listing are not in the log and it
    // must stay empty through all the cases.
    Script({});
    for (const auto& c : cases)
        EXPECT_EQ(Raised(c.call), c.message) << c.what;
    EXPECT_THAT(Calls(), testing::IsEmpty()) << "a bad index reached the service";
}

TEST_F(MidiOutputTest, OpenTwiceKeepsTheHandleAndReopenGivesANewOne)
{
    TMidiOutput out;
    out.Open(1);
    void* handle = out.GetHandle(1);
    ASSERT_NE(handle, nullptr);
    // The log starts after the first Open, so it shows only what the second Open of the same port
    // does: nothing.
    Script({});
    out.Open(1);
    EXPECT_THAT(Calls(), testing::IsEmpty());
    EXPECT_EQ(out.GetHandle(1), handle);
    out.Close(1);
    EXPECT_EQ(out.GetHandle(1), nullptr);
    out.Open(1);
    EXPECT_NE(out.GetHandle(1), nullptr);
    // One for the first Open and one for the reopening after Close; the Open in between, on a port
    // already open, adds none.
    EXPECT_EQ(backend->Calls("open-out").size(), 2u);
    out.Close(1);
}

TEST_F(MidiOutputTest, OpenFailureWithTextRaisesAndLeavesThePortClosed)
{
    TMidiOutput out;
    backend->FailNext("open-out", Status::Fail("The port is in use by another program"));
    // The text given to the backend comes out word for word, and the slot keeps its null handle,
    // so the port can simply be opened again.
    EXPECT_EQ(Raised([&] { out.Open(0); }), "The port is in use by another program");
    EXPECT_EQ(out.GetHandle(0), nullptr);
}

TEST_F(MidiOutputTest, OpenFailureWithoutTextIsRecordedAndStoresTheNullHandle)
{
    TMidiOutput out;
    Script({{"midiOutOpen", kNoTextCode}});
    // Returns normally although the open failed, as the code has no text to raise. A caller learns
    // of it only from FMidiResult or from the null handle.
    out.Open(0);
    EXPECT_EQ(out.FMidiResult, kNoTextCode);
    EXPECT_EQ(out.GetHandle(0), nullptr);
}

TEST_F(MidiOutputTest, CloseOfAPortThatIsNotOpenRaisesTheInvalidHandleText)
{
    TMidiOutput out;
    // Close is not a harmless no-op on a closed port. A caller that does not know the state has to
    // look at GetHandle first.
    EXPECT_EQ(Raised([&] { out.Close(0); }), TextOf(mmsys::MMSYSERR_INVALHANDLE));
    EXPECT_EQ(out.GetHandle(0), nullptr);
}

TEST_F(MidiOutputTest, FailedCloseKeepsThePortOpen)
{
    TMidiOutput out;
    out.Open(2);
    // The fault is used up by one close, so the second Close below goes through.
    backend->FailNext("close-out", Status::Fail("The device did not answer"));
    EXPECT_EQ(Raised([&] { out.Close(2); }), "The device did not answer");
    // The handle is cleared only after the service has closed the port. Were it cleared first, the
    // port could not be closed again and would stay open in the backend.
    EXPECT_NE(out.GetHandle(2), nullptr);
    out.Close(2);
    EXPECT_EQ(out.GetHandle(2), nullptr);
}

TEST_F(MidiOutputTest, CloseAllStopsAtTheFirstPortThatIsNotOpen)
{
    TMidiOutput out;
    out.Open(1);
    // Port 0 is closed, so the walk raises there and never reaches port 1, which is open. With
    // only some ports open, each has to be closed by its own index.
    EXPECT_EQ(Raised([&] { out.CloseAll(); }), TextOf(mmsys::MMSYSERR_INVALHANDLE));
    EXPECT_NE(out.GetHandle(1), nullptr) << "CloseAll went on past port 0";
    out.Close(1);
}

TEST_F(MidiOutputTest, SendPacksTheMessageAndOpensThePort)
{
    TMidiOutput out;
    // The service unpacks the 32-bit value lowest byte first, so the bytes show the packing.
    out.Send(0, 0x90, 0x3C, 0x7F);
    // Send opens a closed port by itself, unlike SendSysEx, which raises.
    EXPECT_NE(out.GetHandle(0), nullptr) << "Send left the port closed";
    out.Send(0, 0xC0, 0x05, 0x00);
    const auto shorts = backend->Calls("short");
    ASSERT_EQ(shorts.size(), 2u);
    // Status lowest, then the two data bytes: 0x90, 0x3C and 0x7F make 0x007F3C90, which unpacks
    // to the same three bytes in order.
    EXPECT_THAT(shorts[0].bytes, ElementsAre(0x90, 0x3C, 0x7F));
    EXPECT_THAT(shorts[1].bytes, ElementsAre(0xC0, 0x05));  // a program change is two bytes long
    EXPECT_EQ(backend->Calls("open-out").size(), 1u) << "an open port was opened again";
    out.Close(0);
}

TEST_F(MidiOutputTest, SendSysExSendsTheWholeStreamAndRewindsIt)
{
    TMidiOutput out;
    out.Open(0);
    TMemoryStream s;
    const uint8_t msg[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    s.Write(msg, sizeof msg);
    // Position 4 of 6: a send that began at the current position would carry only 01 F7.
    s.SetPosition(4);
    out.SendSysEx(0, &s);
    EXPECT_EQ(s.Position(), 0);
    const auto longs = backend->Calls("long");
    ASSERT_EQ(longs.size(), 1u);
    EXPECT_THAT(longs[0].bytes, ElementsAre(0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7));

    // An empty stream is not skipped: it goes out as a buffer of length 0.
    TMemoryStream empty;
    out.SendSysEx(0, &empty);
    EXPECT_EQ(backend->Calls("long").back().bytes.size(), 0u);
    out.Close(0);
}

TEST_F(MidiOutputTest, SendSysExOnAClosedPortFailsAtPrepareAndSendsNothing)
{
    TMidiOutput out;
    TMemoryStream s;
    s.Write("\xF0\xF7", 2);
    // The null handle is refused at the first step, so the port is neither opened on the way nor
    // given any bytes.
    EXPECT_EQ(Raised([&] { out.SendSysEx(1, &s); }), TextOf(mmsys::MMSYSERR_INVALHANDLE));
    EXPECT_TRUE(backend->Calls("long").empty());
}

// The service takes a buffer's length as 32 bits. A message one byte or more past that is
// refused before any service call (4 GiB + 2 bytes once went out as its first 2 bytes).
// The stream's memory is only reserved, never touched, except for its first bytes.
TEST_F(MidiOutputTest, AMessageLongerThanTheServiceCarriesIsRefusedBeforeAnythingIsSent)
{
    TMidiOutput out;
    out.Open(0);
    // Cut to 32 bits, 4294967296 would become 0 and 4294967298 would become 2, both lengths the
    // service would accept. The check therefore has to be made on the 64-bit size, before it is
    // narrowed.
    for (const int64_t size : {int64_t{0xFFFFFFFF} + 1, (int64_t{4} << 30) + 2}) {
        TMemoryStream s;
        try {
            // A machine that cannot reserve this much raises here; the test is then skipped, since
            // that says nothing about the send.
            s.SetSize(size);
        } catch (const Exception&) {
            GTEST_SKIP() << "no memory for a stream of " << size << " bytes";
        }
        s.Memory()[0] = 0xF0;
        s.Memory()[1] = 0x00;
        // A new log for each size, so a call made for the first cannot be mistaken for one made
        // for the second.
        Script({});
        EXPECT_EQ(Raised([&] { out.SendSysEx(0, &s); }),
                  "TMidiOutput: a message of " + std::to_string(size) +
                      " bytes is more than the 4294967295 bytes the MIDI service can carry in one buffer; nothing "
                      "was sent");
        EXPECT_TRUE(Calls().empty()) << "no service call at all";
    }
    mmsys::SetFaultHook(nullptr);
    for (const auto& call : backend->Calls())
        EXPECT_NE(call.op, "long");
    // The port is still fine for a message it can carry.
    TMemoryStream small;
    small.Write("\xF0\x01\xF7", 3);
    out.SendSysEx(0, &small);
    EXPECT_EQ(backend->Calls().back().bytes, (std::vector<uint8_t>{0xF0, 0x01, 0xF7}));
    out.Close(0);
}

TEST_F(MidiOutputTest, AFailingStepStopsTheStepsBehindIt)
{
    TMidiOutput out;
    out.Open(0);
    TMemoryStream s;
    s.Write("\xF0\xF7", 2);

    // The port was opened before this, so the log holds only the steps of the send: prepare, long
    // message, unprepare.
    Script({{"midiOutPrepareHeader", mmsys::MMSYSERR_NOMEM}});
    EXPECT_EQ(Raised([&] { out.SendSysEx(0, &s); }), support::TextOf(mmsys::MMSYSERR_NOMEM));
    EXPECT_THAT(Calls(), ElementsAre("midiOutPrepareHeader"));

    Script({{"midiOutLongMsg", mmsys::MIDIERR_NOTREADY}});
    EXPECT_EQ(Raised([&] { out.SendSysEx(0, &s); }), TextOf(mmsys::MIDIERR_NOTREADY));
    EXPECT_THAT(Calls(), ElementsAre("midiOutPrepareHeader", "midiOutLongMsg"));

    // Without a text the failure is recorded and the remaining steps are made.
    Script({{"midiOutLongMsg", kNoTextCode}});
    out.SendSysEx(0, &s);
    EXPECT_THAT(Calls(), ElementsAre("midiOutPrepareHeader", "midiOutLongMsg", "midiOutUnprepareHeader"));
    // FMidiResult holds just the latest code: 0x0777 from the long message is overwritten by the 0
    // of the unprepare. Reading it after SendSysEx does not tell whether the middle step failed.
    EXPECT_EQ(out.FMidiResult, 0u) << "the unprepare's success is the last result";
    mmsys::SetFaultHook(nullptr);
    out.Close(0);
}

TEST_F(MidiOutputTest, ABackendSendFailureRaisesItsText)
{
    TMidiOutput out;
    out.Open(0);
    // The fault sits in the backend, behind the service calls, so what is raised is the backend's
    // own sentence and not the standard text of a code.
    backend->FailNext("long", Status::Fail("The message is too long for this port"));
    TMemoryStream s;
    s.Write("\xF0\x01\xF7", 3);
    EXPECT_EQ(Raised([&] { out.SendSysEx(0, &s); }), "The message is too long for this port");
    out.Close(0);
}

TEST_F(MidiOutputTest, SetMidiResultRecordsEveryCode)
{
    TMidiOutput out;
    out.SetMidiResult(kNoTextCode);
    EXPECT_EQ(out.FMidiResult, kNoTextCode);
    EXPECT_EQ(Raised([&] { out.SetMidiResult(mmsys::MMSYSERR_BADDEVICEID); }), TextOf(mmsys::MMSYSERR_BADDEVICEID));
    // The code is stored before the exception is raised, so it can still be read after the catch.
    EXPECT_EQ(out.FMidiResult, static_cast<unsigned>(mmsys::MMSYSERR_BADDEVICEID));
    out.SetMidiResult(0);
    EXPECT_EQ(out.FMidiResult, 0u);
}

TEST_F(MidiOutputTest, ProcessWideListIsMadeOnceAndKeepsItsHandles)
{
    TMidiOutput* out = MidiOutput();
    out->Open(2);
    EXPECT_EQ(MidiOutput(), out);
    EXPECT_NE(MidiOutput()->GetHandle(2), nullptr);
    // The list is not a local that ends with the test body, so the port is closed by hand.
    MidiOutput()->Close(2);
}

}  // namespace

namespace {

// Has no ports of its own: each test names them through UseBackend, outputs first and then inputs.
class MidiRelistTest : public VirtualBackendTest {};

TEST_F(MidiRelistTest, OpenPortsGoOverByNameAndThoseThatWentAreClosed)
{
    UseBackend({"Synth A", "Synth B", "Synth C"}, {"Keys"});
    TMidiOutput& output = *MidiOutput();
    output.Open(1);
    output.Open(2);
    void* b = output.GetHandle(1);
    // Before: A 0, B 1, C 2, with B and C open. After: B 0, D 1. B moves down, C goes while open,
    // and D takes the index B had.
    backend->RemoveOutput("Synth A");
    backend->RemoveOutput("Synth C");
    backend->AddOutput("Synth D");
    output.Relist();
    EXPECT_EQ(output.Names(), (std::vector<std::string>{"Synth B", "Synth D"}));
    EXPECT_EQ(output.GetHandle(0), b) << "Synth B stays open at its new index";
    // Synth D now has index 1 but must not inherit the handle that was there; handles go over by
    // name, not by index.
    EXPECT_EQ(output.GetHandle(1), nullptr);
    ASSERT_EQ(backend->Calls("close-out").size(), 1U) << "Synth C went and is closed";
    // The backend knows Synth C by the number it had when it was opened, 2, not by a place in the
    // new list.
    EXPECT_EQ(backend->Calls("close-out")[0].port, 2);
    output.Close(0);
    EXPECT_EQ(backend->Calls("close-out").size(), 2U);

    // The input list is made again only while no input is open.
    TMidiInput& input = *MidiInput();
    input.Open(0);
    // Inputs are stricter than outputs: an open one is not carried over, the relist is refused and
    // the list stays.
    EXPECT_EQ(Raised([&] { input.Relist(); }), "TMidiInput: the ports cannot be listed again while one is open");
    input.Close(0);
    input.Relist();
    EXPECT_EQ(input.Names(), std::vector<std::string>{"Keys"});
}

// A listing made on another thread while the list goes on being read, and taken afterwards:
// the same as a Relist there and then; a listing that failed leaves the list as it was; the
// input list takes one only while no input is open.
TEST_F(MidiRelistTest, AListingMadeOnAnotherThreadIsTakenLater)
{
    UseBackend({"Synth A", "Synth B"}, {"Keys"});
    TMidiOutput& output = *MidiOutput();
    TMidiInput& input = *MidiInput();
    output.Open(1);
    void* b = output.GetHandle(1);
    backend->RemoveOutput("Synth A");
    backend->AddOutput("Synth C");
    TMidiOutput::TListing outputs;
    TMidiInput::TListing inputs;
    // List only gathers the ports and changes nothing in the list itself. The join comes before
    // either listing is read, so the two locals need no lock.
    std::thread([&] {
        outputs = output.List();
        inputs = input.List();
    }).join();
    EXPECT_EQ(output.Names(), (std::vector<std::string>{"Synth A", "Synth B"})) << "nothing taken yet";
    output.Relist(std::move(outputs));
    EXPECT_EQ(output.Names(), (std::vector<std::string>{"Synth B", "Synth C"}));
    EXPECT_EQ(output.GetHandle(0), b) << "Synth B stays open at its new index";
    // The one open port is in the new listing too, so taking it closes nothing.
    EXPECT_TRUE(backend->Calls("close-out").empty());
    input.Relist(std::move(inputs));
    EXPECT_EQ(input.Names(), std::vector<std::string>{"Keys"});
    // Made while no input is open, then offered after one is: the refusal depends on the state
    // when the listing is taken, not when it was made.
    const TMidiInput::TListing again = input.List();
    input.Open(0);
    EXPECT_EQ(Raised([&] { input.Relist(again); }), "TMidiInput: the ports cannot be listed again while one is open");
    EXPECT_NE(input.GetHandle(0), nullptr) << "the open port stays";
    input.Close(0);

    backend->AddOutput("Synth D");
    support::ScriptFaults({{"midiOutGetDevCapsA", mmsys::MMSYSERR_NOMEM}});
    EXPECT_EQ(Raised([&] { (void)output.List(); }), support::TextOf(mmsys::MMSYSERR_NOMEM));
    mmsys::SetFaultHook(nullptr);
    // Synth D is in the backend by now, but the listing that would have shown it failed, so the
    // old names stand.
    EXPECT_EQ(output.Names(), (std::vector<std::string>{"Synth B", "Synth C"}));
    output.Close(0);
}

// Told of every change of the listing, and never after the watch has gone.
TEST_F(MidiRelistTest, TheWatchHearsEachChangeUntilItGoes)
{
    UseBackend({"Synth A"});
    // Atomic, so the callback may run on another thread, and declared outside the block so that it
    // outlives the watch that refers to it.
    std::atomic<int> heard{0};
    {
        TMidiPortWatch watch([&] { ++heard; });
        EXPECT_TRUE(watch.Watching());
        backend->AddOutput("Synth B");
        backend->RemoveOutput("Synth A");
        // Read with no waiting: both callbacks have run by the time AddOutput and RemoveOutput
        // return.
        EXPECT_EQ(heard.load(), 2);
    }
    backend->AddOutput("Synth C");
    EXPECT_EQ(heard.load(), 2);
}

}  // namespace

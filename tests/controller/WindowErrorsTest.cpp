// The window's Send with the simulated controller answering on the input port that pairs with
// the output: a file the unit took with errors (or in part) is not stored, and one box says so;
// a clean unit, a silent one and one on no paired input are stored into with no box.
#include "AppTestSupport.h"

#include "BcMessage.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "PortLists.h"
#include "VirtualSimulator.h"

#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using apptest::SeenBox;
using testing::HasSubstr;
using testing::IsEmpty;
using namespace controller;

namespace {

const std::vector<std::string> kSetup{"$rev R1", "$preset", "  .name 'Window'", "$end"};

class WindowErrorsTest : public apptest::WindowTest {
protected:
    void TearDown() override
    {
        simulator.reset();
        WindowTest::TearDown();
    }

    // The window over a backend with output `output` and inputs `answer` (where the simulator
    // answers) and the simulator's own; the setup loaded as the window's file, the port chosen.
    void StartWith(const std::string& answer, const std::string& output = "BC Port")
    {
        StartOn({output}, {answer, "Simulator listen"}, 1, 0);
    }
    // The same over outputs `outputs` (the unit behind the first) and inputs `inputs`, of which
    // the simulator listens on `listen` and answers on `answer`.
    void StartOn(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs, int listen,
                 int answer)
    {
        simulator.reset();  // it runs on the backend that goes now
        Stop();
        support::FreePortLists();
        backend = std::make_shared<mmsys::VirtualBackend>(outputs, inputs);
        mmsys::SetBackends({backend});
        simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 0, listen, answer,
                                                              std::vector<bcsim::SimulatedController*>{&unit});
        Application->CreateForm(fMidi);
        Application->CreateForm(AboutBox);
        fMidi->show();
        QApplication::setActiveWindow(fMidi);
        loader::LoadSysExFile(*fMidi->SysExFile(), WriteFile("setup.syx", bcsim::BclFile(kSetup)));
        ClickItem(fMidi->rgMidiOut, 0);
    }

    std::vector<SeenBox> Send()
    {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        return answers.Boxes();
    }

    bcsim::SimulatedController unit;
    std::unique_ptr<bcsim::VirtualSimulator> simulator;
};

}  // namespace

TEST_F(WindowErrorsTest, ErrorsInTheFileKeepThePresetAndOneBoxSaysSo)
{
    // The unit on one client, its input and output ports paired by the client as the cli pairs.
    for (const std::string output : {"BC Port", "bcsim:in"}) {
        SCOPED_TRACE(output);
        unit.SetFaults({.errorAt = 1, .errorCode = 13});
        StartWith(output == "BC Port" ? output : "bcsim:out", output);
        ClickItem(fMidi->rgSaveTo, 4);
        const auto boxes = Send();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Controller"));
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].text.toStdString(), "The controller reported errors in 1 of 4 BCL lines:\n"
                                               "BCL line 1 \"$preset\": 13 invalid command\n\n"
                                               "Preset 4 was not stored: it was left as it was.");
        EXPECT_EQ(Sent().size(), 4U) << "no store sequence";
        EXPECT_EQ(fMidi->lOutcome->toolTip().toStdString(),
                  "4 messages sent to " + output +
                      "; the controller reported errors in 1 of 4 lines; preset 4 not stored");
        // The next action clears it.
        ClickItem(fMidi->rgSaveTo, 0);
        EXPECT_EQ(fMidi->lOutcome->text(), QString());
        EXPECT_EQ(unit.Preset(4), bcsim::SimulatedController().Preset(4)) << "the preset as it was";
    }
}

TEST_F(WindowErrorsTest, TheUnitIsHeardOnItsOwnInputWhereTheListedNamesOfTwoUnitsAreAlike)
{
    // Two BCR2000 through PipeWire's MIDI bridge, listed cut alike (the second " #2"), the inputs
    // in the other order: the first unit's errors come on the last input, which only its full
    // name pairs with the first output.
    const std::string unit0 = "Midi-Bridge:BCR2000 at usb-dummy_hcd.0-1, full speed:(";
    const std::string unit1 = "Midi-Bridge:BCR2000 at usb-dummy_hcd.1-1, full speed:(";
    unit.SetFaults({.errorAt = 1, .errorCode = 13});
    StartOn({unit0 + "playback_0) BCR2000 MIDI 1", unit1 + "playback_0) BCR2000 MIDI 1"},
            {unit1 + "capture_0) BCR2000 MIDI 1", "Simulator listen", unit0 + "capture_0) BCR2000 MIDI 1"}, 1, 2);
    ASSERT_EQ(MidiInput()->Name(0), MidiOutput()->Name(0));
    ClickItem(fMidi->rgSaveTo, 4);
    const auto boxes = Send();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_THAT(boxes[0].text.toStdString(), HasSubstr("Preset 4 was not stored"));
    EXPECT_EQ(Sent().size(), 4U) << "no store sequence";
    std::vector<int> heard;
    for (const auto& call : backend->Calls("open-in"))
        heard.push_back(call.port);
    EXPECT_EQ(heard, (std::vector<int>{1, 2})) << "the simulator's, then the unit's own";
}

TEST_F(WindowErrorsTest, AnswersLostPartWayKeepThePreset)
{
    unit.SetFaults({.lostAt = {2}});
    StartWith("BC Port");
    ClickItem(fMidi->rgSaveTo, 7);
    const auto boxes = Send();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text.toStdString(), "The controller answered 3 of 4 BCL lines:\n"
                                           "BCL line 2 \"  .name 'Window'\": no answer\n\n"
                                           "Preset 7 was not stored: it was left as it was.");
    EXPECT_EQ(Sent().size(), 4U);
}

TEST_F(WindowErrorsTest, CleanAndSilentUnitsAreStoredIntoWithNoBox)
{
    struct Case {
        const char* what;
        bool silent;
        std::optional<int> errorAt;
        std::string answer;
        std::string outcome;  // the outcome line, whole
    };
    for (const Case& c : std::vector<Case>{
             {"clean", false, std::nullopt, "BC Port", "4 messages sent to BC Port; the controller took all 4 lines; stored in preset 5"},
             {"no cable back", true, std::nullopt, "BC Port",
              "4 messages sent to BC Port; no answer from the controller; stored in preset 5"},
             {"no input pairs", false, 0, "BC Port In", "4 messages sent to BC Port; stored in preset 5"}}) {
        SCOPED_TRACE(c.what);
        bcsim::Faults faults;
        faults.silent = c.silent;
        faults.errorAt = c.errorAt;
        unit.SetFaults(faults);
        StartWith(c.answer);
        ClickItem(fMidi->rgSaveTo, 5);
        EXPECT_THAT(Send(), IsEmpty());
        EXPECT_EQ(Sent().size(), 7U) << "the file and the store sequence";
        EXPECT_EQ(fMidi->lOutcome->toolTip().toStdString(), c.outcome);
    }
    EXPECT_EQ(unit.Preset(5), kSetup) << "the clean unit stored it";
}

TEST_F(WindowErrorsTest, AFileWithoutAStoreShowsTheUnitsErrors)
{
    unit.SetFaults({.errorAt = 2, .errorCode = 11});
    StartWith("BC Port");
    const auto boxes = Send();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text.toStdString(), "The controller reported errors in 1 BCL line:\n"
                                           "Line 2 \"  .name 'Window'\": 11 value out of range");
    EXPECT_EQ(Sent().size(), 4U);
}

TEST_F(WindowErrorsTest, TheStoreSequenceAloneIsSentAndItsErrorsShown)
{
    unit.SetFaults({.errorAt = 1, .errorCode = 19});
    StartWith("BC Port");
    fMidi->SysExFile()->Clear();
    ClickItem(fMidi->rgSaveTo, 3);
    ModalAnswerer answers;
    answers.Then(ModalAnswerer::Press(QMessageBox::Yes));
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    const auto boxes = answers.Boxes();
    ASSERT_EQ(boxes.size(), 2U) << "the question, then the unit's errors";
    EXPECT_EQ(boxes[1].text.toStdString(), "The controller reported errors in 1 BCL line:\n"
                                           "Line 1 \"$store $03\": 19 wrong preset");
    EXPECT_EQ(Sent().size(), 3U);
}

// A BCL text opened as the window opens a file: each failed line of it is named as the file
// numbers it, so the user finds it there; a line of no text (the store sequence, a SysEx
// file's) is named by its index alone.
TEST_F(WindowErrorsTest, TheBoxesNameTheLinesOfABclTextAsTheFileNumbersThem)
{
    // Lines 1, 3, 6 and 7 of the file are BCL lines 0 to 3.
    const std::string text = "$rev R1\n\n$preset\n\n\n  .name 'Window'\n$end\n";
    struct Case {
        const char* what;
        std::optional<int> errorAt;  // the line answered with errorCode
        int errorCode;
        std::optional<int> lostAt;  // the line whose answer is lost
        int preset;        // 0: no store
        bool storeOnly;    // the file cleared: the store sequence alone
        std::string box;
    };
    const std::vector<Case> cases = {
        {"an error, a store", 1, 13, std::nullopt, 4, false,
         "The controller reported errors in 1 of 4 BCL lines:\n"
         "BCL line 1 \"$preset\" (line 3 of setup.bcl): 13 invalid command\n\n"
         "Preset 4 was not stored: it was left as it was."},
        {"an answer lost, a store", std::nullopt, 0, 2, 7, false,
         "The controller answered 3 of 4 BCL lines:\n"
         "BCL line 2 \"  .name 'Window'\" (line 6 of setup.bcl): no answer\n\n"
         "Preset 7 was not stored: it was left as it was."},
        {"an error, no store", 2, 11, std::nullopt, 0, false,
         "The controller reported errors in 1 BCL line:\n"
         "Line 2 \"  .name 'Window'\" (line 6 of setup.bcl): 11 value out of range"},
        {"the store sequence alone", 1, 19, std::nullopt, 3, true,
         "The controller reported errors in 1 BCL line:\n"
         "Line 1 \"$store $03\": 19 wrong preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bcsim::Faults faults;
        faults.errorAt = c.errorAt;
        faults.errorCode = c.errorCode;
        if (c.lostAt)
            faults.lostAt = {*c.lostAt};
        unit.SetFaults(faults);
        StartWith("BC Port");
        fMidi->OpenFile(QString::fromStdString(WriteFile("setup.bcl", std::vector<uint8_t>(text.begin(), text.end()))));
        ASSERT_EQ(fMidi->lMessage->text(), QStringLiteral("setup.bcl"));
        if (c.storeOnly)
            fMidi->SysExFile()->Clear();
        ClickItem(fMidi->rgSaveTo, c.preset);
        ModalAnswerer answers;
        if (c.storeOnly)
            answers.Then(ModalAnswerer::Press(QMessageBox::Yes));
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        const auto boxes = answers.Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text.toStdString(), c.box);
    }

    // A SysEx file opened after the text: its lines are of no text.
    unit.SetFaults({.errorAt = 1, .errorCode = 13});
    StartWith("BC Port");
    fMidi->OpenFile(QString::fromStdString(WriteFile("setup.bcl", std::vector<uint8_t>(text.begin(), text.end()))));
    fMidi->OpenFile(QString::fromStdString(WriteFile("setup.syx", bcsim::BclFile(kSetup))));
    const auto boxes = Send();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text.toStdString(), "The controller reported errors in 1 BCL line:\n"
                                           "Line 1 \"$preset\": 13 invalid command");
}

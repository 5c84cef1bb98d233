// The window's Send with the simulated controller answering on an input port of the output's
// name: one box with the unit's errors, and nothing new when it answers clean or has no such input.
#include "AppTestSupport.h"

#include "BcMessage.h"
#include "Loader.h"
#include "PortLists.h"
#include "VirtualSimulator.h"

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

    // The window over a backend with output "BC Port" and inputs `answer` (where the simulator
    // answers) and the simulator's own; the setup loaded as the window's file, the port chosen.
    void StartWith(const std::string& answer)
    {
        Stop();
        support::FreePortLists();
        backend = std::make_shared<mmsys::VirtualBackend>(std::vector<std::string>{"BC Port"},
                                                          std::vector<std::string>{answer, "Simulator listen"});
        mmsys::SetBackends({backend});
        simulator = std::make_unique<bcsim::VirtualSimulator>(*backend, 0, 1, 0,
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

TEST_F(WindowErrorsTest, OneBoxWithTheUnitsErrors)
{
    unit.SetFaults({.errorAt = 1, .errorCode = 13});
    StartWith("BC Port");
    ClickItem(fMidi->rgSaveTo, 4);
    const auto boxes = Send();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Controller"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    // Line 1 of the file ("$preset") and line 1 of the store sequence ("$store $04").
    EXPECT_EQ(boxes[0].text.toStdString(), "The controller reported errors in 2 BCL lines:\n"
                                           "Line 1 \"$preset\": 13 invalid command\n"
                                           "Line 1 \"$store $04\": 13 invalid command");
    EXPECT_EQ(Sent().size(), 7U);
}

TEST_F(WindowErrorsTest, CleanAnswersChangeNothing)
{
    StartWith("BC Port");
    EXPECT_THAT(Send(), IsEmpty());
    EXPECT_EQ(Sent().size(), 4U);
    EXPECT_EQ(unit.Current(), kSetup);
}

TEST_F(WindowErrorsTest, NoInputOfTheSameNameChangesNothing)
{
    unit.SetFaults({.errorAt = 0});
    StartWith("BC Port In");
    EXPECT_THAT(Send(), IsEmpty());
    EXPECT_EQ(Sent().size(), 4U);
}

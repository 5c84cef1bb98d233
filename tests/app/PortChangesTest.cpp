// "Midi Out" following the ports while the window runs, over the test backend: a port that
// comes is listed, the chosen one is kept by its name, one that goes is an error at Send, one
// that comes back is chosen and opened again; nothing changes while a send runs.
#include "AppTestSupport.h"

#include "Loader.h"
#include "MemoryStream.h"
#include "SendRunner.h"

#include <QPushButton>
#include <QTimer>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using apptest::WindowTest;

namespace {

class PortChangesTest : public WindowTest {
protected:
    // Waits until "Midi Out" lists exactly `items`.
    bool Lists(const QStringList& items)
    {
        return QTest::qWaitFor([&] { return fMidi->rgMidiOut->Items() == items; }, 5000);
    }
    QString Chosen() const { return fMidi->rgMidiOut->Items().value(fMidi->rgMidiOut->ItemIndex()); }
};

TEST_F(PortChangesTest, APortThatComesIsListedAndTheChoiceKeptByName)
{
    Start({"Synth A", "Synth B"});
    ClickItem(fMidi->rgMidiOut, 1);
    ASSERT_EQ(fMidi->OutputIndex(), 1);

    backend->RemoveOutput("Synth A");
    ASSERT_TRUE(Lists({"Synth B"})) << "listed again";
    EXPECT_EQ(Chosen(), QStringLiteral("Synth B"));
    EXPECT_EQ(fMidi->OutputIndex(), 0) << "the same open port, at its new index";
    backend->AddOutput("Synth C");
    ASSERT_TRUE(Lists({"Synth B", "Synth C"}));
    EXPECT_EQ(fMidi->OutputIndex(), 0);
    EXPECT_EQ(backend->Calls("open-out").size(), 1U) << "never opened again";
    EXPECT_TRUE(backend->Calls("close-out").empty());

    // The Send goes to the port kept.
    loader::LoadSysExFile(*fMidi->SysExFile(), WriteFile("one.syx", {0xF0, 0x7D, 0x01, 0xF7}));
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    EXPECT_TRUE(answers.Boxes().empty());
    ASSERT_EQ(backend->Calls("long").size(), 1U);
}

TEST_F(PortChangesTest, AChosenPortThatWentIsAnErrorAtSendAndIsOpenedWhenItComesBack)
{
    Start({"Synth A", "BCR2000"});
    ClickItem(fMidi->rgMidiOut, 1);
    loader::LoadSysExFile(*fMidi->SysExFile(), WriteFile("one.syx", {0xF0, 0x7D, 0x01, 0xF7}));

    backend->RemoveOutput("BCR2000");
    ASSERT_TRUE(Lists({"Synth A"}));
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), -1);
    EXPECT_EQ(fMidi->OutputIndex(), NoOutput);
    EXPECT_EQ(backend->Calls("close-out").size(), 1U) << "the gone port's connection is closed";
    {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        ASSERT_EQ(answers.Boxes().size(), 1U);
        EXPECT_EQ(answers.Boxes()[0].title, QStringLiteral("Patchloft"));
        EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answers.Boxes()[0].text,
                  QStringLiteral("Midi output BCR2000 has gone: choose a port under Midi Out."));
    }
    EXPECT_TRUE(backend->Calls("long").empty());

    // Plugged in again: chosen and opened as before.
    backend->AddOutput("BCR2000");
    ASSERT_TRUE(Lists({"Synth A", "BCR2000"}));
    EXPECT_EQ(Chosen(), QStringLiteral("BCR2000"));
    EXPECT_EQ(fMidi->OutputIndex(), 1);
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    EXPECT_TRUE(answers.Boxes().empty());
    EXPECT_EQ(backend->Calls("long").size(), 1U);
}

TEST_F(PortChangesTest, NothingIsListedAgainDuringASend)
{
    Start({"Synth A"});
    ClickItem(fMidi->rgMidiOut, 0);
    // Ten messages of 30 ms each (a slow device): the change comes while they go out.
    std::vector<uint8_t> file;
    for (int i = 0; i < 10; ++i)
        file.insert(file.end(), {0xF0, 0x7D, static_cast<uint8_t>(i), 0xF7});
    loader::LoadSysExFile(*fMidi->SysExFile(), WriteFile("ten.syx", file));
    backend->SetSendDelay(std::chrono::milliseconds(30));
    bool changedDuring = false;
    QStringList listedDuring;
    QTimer plug;
    plug.setSingleShot(true);
    QObject::connect(&plug, &QTimer::timeout, [&] {
        changedDuring = fMidi->Sending() != nullptr;
        backend->AddOutput("Synth B");
        QTimer::singleShot(300, [&] { listedDuring = fMidi->rgMidiOut->Items(); });
    });
    plug.start(50);
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    ASSERT_TRUE(changedDuring) << "the port came while the send ran";
    EXPECT_EQ(listedDuring, QStringList{"Synth A"}) << "not listed during the send";
    EXPECT_TRUE(Lists({"Synth A", "Synth B"})) << "listed once it ended";
    EXPECT_EQ(backend->Calls("long").size(), 10U);
    EXPECT_EQ(Chosen(), QStringLiteral("Synth A"));
}

}  // namespace

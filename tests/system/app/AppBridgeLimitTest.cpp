// The window, on the offscreen platform, sending to a port named and owned as a2jmidid's
// playback ports are (a client "a2j" of the test's own on a real JACK server): a file with a
// message longer than a2jmidid passes on, or a store sequence, is refused before its first
// message, in a box and on the outcome line; a file of short messages goes.
#include "AppTestSupport.h"

#include "Loader.h"
#include "TestSupport.h"
#include "WindowOverJack.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

const std::string kBridged = "BCR2000 [24] (playback): BCR2000 MIDI 1";
const QString kRefusal = QStringLiteral(
    "The port a2j:BCR2000 [24] (playback): BCR2000 MIDI 1 carries at most 16 bytes a message (a2jmidid drops every "
    "longer JACK event on its way to the ALSA sequencer, without a word); %1, so nothing was sent: connect the unit "
    "through the ALSA sequencer or PipeWire instead.");

class AppBridgeLimit : public WindowOverJack {
protected:
    void Show()
    {
        Application->CreateForm(fMidi);
        Application->CreateForm(AboutBox);
        fMidi->show();
    }
    void ChoosePort(const std::string& fullName)
    {
        const auto names = MidiOutput()->SystemNames();
        const auto at = std::find(names.begin(), names.end(), fullName);
        ASSERT_NE(at, names.end()) << fullName << " is not listed";
        const int port = static_cast<int>(at - names.begin());
        ModalAnswerer answers;
        ClickItem(fMidi->rgMidiOut, port);
        ASSERT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
        ASSERT_EQ(fMidi->OutputIndex(), port);
    }
    void Open(const std::string& name, const std::vector<Bytes>& messages)
    {
        ModalAnswerer answers;
        answers.Then(ModalAnswerer::Choose(QString::fromStdString(dir.Write(name, support::Joined(messages)))));
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty());
    }
    // Clicks Send; gives the texts of the boxes it showed.
    std::vector<QString> Send()
    {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        std::vector<QString> texts;
        for (const auto& box : answers.Boxes())
            texts.push_back(box.text);
        return texts;
    }

    support::TempDir dir{"patchloft-app-a2j"};
};

TEST_F(AppBridgeLimit, SendRefusesAFileOrStoreTheBridgeCannotCarryBeforeItsFirstMessage)
{
    patchloft::test::JackTestReceiver bridge("a2j", false, kBridged);
    Show();
    ChoosePort(bridge.PortName());
    const std::string listed = MidiOutput()->Name(fMidi->OutputIndex());

    // One message of 17 bytes among short ones: nothing of the file goes.
    Open("mixed.syx", {support::SysEx(4), support::SysEx(17), support::SysEx(8)});
    std::vector<QString> boxes = Send();
    const QString refusedFile = kRefusal.arg(QStringLiteral("the longest message of mixed.syx has 17 bytes"));
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0], refusedFile);
    EXPECT_EQ(fMidi->lOutcome->toolTip(),
              QString::fromStdString("Send to " + listed + " failed after 0 messages: ") + refusedFile.chopped(1));
    EXPECT_FALSE(bridge.WaitFor(1, 300ms)) << "a message reached the port";

    // A file it carries, but a preset chosen: the store sequence's "$store" line has 20 bytes.
    const std::vector<Bytes> carried{support::SysEx(16), support::SysEx(3)};
    Open("short.syx", carried);
    ClickItem(fMidi->rgSaveTo, 5);
    boxes = Send();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0], kRefusal.arg(QStringLiteral("the longest of the store messages has 20 bytes")));
    EXPECT_FALSE(bridge.WaitFor(1, 300ms)) << "a message reached the port";

    // Without the preset the file goes whole.
    ClickItem(fMidi->rgSaveTo, 0);
    boxes = Send();
    EXPECT_TRUE(boxes.empty()) << boxes[0].toStdString();
    ASSERT_TRUE(bridge.WaitFor(carried.size(), 5s));
    EXPECT_EQ(patchloft::test::BytesOf(bridge.Messages()), carried);
    EXPECT_EQ(fMidi->lOutcome->toolTip(), QString::fromStdString("2 messages sent to " + listed));
}

}  // namespace

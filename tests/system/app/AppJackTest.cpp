// The window, on the offscreen platform, sending a file and a store sequence to a client of
// the test's own on a real JACK server; and a long send cancelled part-way.
#include "AppTestSupport.h"

#include "JackSimulator.h"

#include "Loader.h"
#include "MemoryStream.h"
#include "SendRunner.h"
#include "TestSupport.h"
#include "WindowOverJack.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

class AppOverJack : public WindowOverJack {
protected:
    // Writes the messages one after the other into `name`; gives the path.
    std::string WriteFile(const std::string& name, const std::vector<Bytes>& messages) const
    {
        const auto path = dir / name;
        std::ofstream out(path, std::ios::binary);
        for (const Bytes& m : messages)
            out.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.size()));
        return path.string();
    }
    void Open(const std::string& path)
    {
        ModalAnswerer answers;
        answers.Then(ModalAnswerer::Choose(QString::fromStdString(path)));
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty());
    }

    // Waits until `name` is under Midi Out (a port registered a moment ago reaches the list a
    // little later on PipeWire), then chooses it. Choosing opens the port: a box that comes up
    // is answered, and fails the test with its text.
    void Choose(const QString& name)
    {
        const auto listed = [&] { return fMidi->rgMidiOut->Items().contains(name); };
        ASSERT_TRUE(QTest::qWaitFor(listed, 20000))
            << name.toStdString() << " is not under Midi Out: "
            << fMidi->rgMidiOut->Items().join(QStringLiteral(", ")).toStdString();
        ModalAnswerer answers;
        ClickItem(fMidi->rgMidiOut, static_cast<int>(fMidi->rgMidiOut->Items().indexOf(name)));
        ASSERT_TRUE(answers.Boxes().empty()) << "choosing " << name.toStdString() << ": "
                                             << answers.Boxes()[0].text.toStdString();
        ASSERT_EQ(fMidi->rgMidiOut->Items().value(fMidi->OutputIndex()), name) << "the chosen port is not open";
    }
    void Choose(const std::string& name) { Choose(QString::fromStdString(name)); }

    support::TempDir temp {"patchloft-app-jack"};
    const std::filesystem::path dir = temp.Path();
};

TEST_F(AppOverJack, WindowSendsAFileAndAStoreSequenceToAJackClient)
{
    patchloft::test::JackTestReceiver rx("patchloft-app-rx-" + std::to_string(getpid()));
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();

    ASSERT_NO_FATAL_FAILURE(Choose(rx.PortName()));

    // Three messages, one of them long.
    Bytes big{0xF0, 0x7D};
    for (int i = 0; i < 300; ++i)
        big.push_back(static_cast<uint8_t>(i & 0x7F));
    big.push_back(0xF7);
    const std::vector<Bytes> file = {{0xF0, 0x7D, 0x01, 0xF7}, big, {0xF0, 0x7D, 0x02, 0x03, 0xF7}};
    const auto path = dir / "three.syx";
    {
        std::ofstream out(path, std::ios::binary);
        for (const Bytes& m : file)
            out.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.size()));
    }
    {
        ModalAnswerer answers;
        answers.Then(ModalAnswerer::Choose(QString::fromStdString(path.string())));
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty());
    }
    ASSERT_EQ(fMidi->lMessage->text(), QStringLiteral("three.syx"));

    ClickItem(fMidi->rgSaveTo, 5);
    ClickItem(fMidi->rgController, 1);
    {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
    }

    std::vector<Bytes> expected = file;
    for (const auto& message : bcl::StoreSequence(5, bcl::Controller::BCF2000))
        expected.push_back(message);
    ASSERT_TRUE(rx.WaitFor(expected.size(), 10s)) << "got " << rx.Messages().size() << " messages";
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].bytes, expected[i]) << "message " << i;
        EXPECT_TRUE(got[i].complete) << "message " << i;
    }
    // The file's messages reach the client at least 15 ms apart (their pauses).
    for (size_t i = 1; i <= file.size(); ++i)
        EXPECT_GE(got[i].startUs - got[i - 1].startUs, 15000) << "message " << i;
    EXPECT_EQ(rx.Lost(), 0u);
}

TEST_F(AppOverJack, WindowOpensABclTextAndSendsItsLinesToAJackClient)
{
    patchloft::test::JackTestReceiver rx("patchloft-bcl-rx-" + std::to_string(getpid()));
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    ASSERT_NO_FATAL_FAILURE(Choose(rx.PortName()));

    // A preset as its owner keeps it: a text file of BCL lines, CR LF and a blank line in it.
    const std::vector<std::string> lines{"$rev R1", "$preset", "  .name 'From a text file'", "$encoder 1",
                                         "  .easypar CC 1 20 0 127 absolute", "$end"};
    std::string text;
    for (const auto& line : lines)
        text += line + (line == "$preset" ? "\r\n\r\n" : "\r\n");
    const auto path = dir / "lead.bcl";
    std::ofstream(path, std::ios::binary) << text;
    Open(path.string());
    ASSERT_EQ(fMidi->lMessage->text(), QStringLiteral("lead.bcl"));
    ClickItem(fMidi->rgSaveTo, 9);
    {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
    }

    std::vector<Bytes> expected;
    for (size_t i = 0; i < lines.size(); ++i)
        expected.push_back(bcl::FrameBclLine(static_cast<int>(i), lines[i]));
    for (const auto& message : bcl::StoreSequence(9, bcl::Controller::BCR2000))
        expected.push_back(message);
    ASSERT_TRUE(rx.WaitFor(expected.size(), 10s)) << "got " << rx.Messages().size() << " messages";
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].bytes, expected[i]) << "message " << i;
        EXPECT_TRUE(got[i].complete) << "message " << i;
    }
    for (size_t i = 1; i <= lines.size(); ++i)
        EXPECT_GE(got[i].startUs - got[i - 1].startUs, 15000) << "message " << i;
    EXPECT_EQ(rx.Lost(), 0u);
}

// A server restarted under the window (stopped, then started again under its name, as a
// restart by hand does): the ports chosen before went with the old server. "Midi Out" follows
// the server, and the chosen port, with the input its answers come back on, opens on the new
// server by its name: at the next Send, at the next choice, or once the list shows it again.
// With one port only (nothing else to choose in between) as with two.
TEST_F(AppOverJack, AfterAServerRestartTheChosenPortSendsAgainAndItsAnswersAreHeard)
{
    const std::string unitName = "plf-unit-" + std::to_string(getpid());
    const std::string otherName = "plf-other-" + std::to_string(getpid());
    bcsim::SimulatedController unit;
    auto sim = std::make_unique<patchloft::test::JackSimulator>(unitName, std::vector{&unit}, true, true);
    const QString target = QString::fromStdString(sim->OutputPort());
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    const auto listed = [&](const QString& name) { return fMidi->rgMidiOut->Items().contains(name); };
    const auto send = [&] {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(Choose(target));
    const std::vector<std::string> lines{"$rev R1", "$end"};
    Open(WriteFile("two.syx", {bcsim::BclFile(lines)}));

    enum class Then { Send, ListShowsItAgain, ChooseAnotherAndBack };
    struct Case {
        const char* what;
        Then then;
        bool twoPorts;
    };
    const std::vector<Case> cases = {
        {"the next Send, one port only", Then::Send, false},
        {"the list shows it again, one port only", Then::ListShowsItAgain, false},
        {"another port chosen, then this one again", Then::ChooseAnotherAndBack, true},
        {"the next Send, two ports", Then::Send, true},
    };
    std::unique_ptr<patchloft::test::JackTestReceiver> other;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old server's name stays the test's: a server another test starts meanwhile is
        // not taken for it.
        FServer.StopKeepingName();
        sim.reset();
        other.reset();
        if (c.then == Then::ListShowsItAgain) {
            // Gone with the server: nothing is chosen, and a Send says the port went.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !listed(target); }, 10000)) << "the list kept the old server's port";
            EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), -1);
            ModalAnswerer answers;
            QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
            ASSERT_EQ(answers.Boxes().size(), 1U);
            EXPECT_EQ(answers.Boxes()[0].text,
                      QStringLiteral("Midi output %1 has gone: choose a port under Midi Out.").arg(target));
        }
        ASSERT_TRUE(FServer.Start()) << FServer.Output();
        sim = std::make_unique<patchloft::test::JackSimulator>(unitName, std::vector{&unit}, true, true);
        ASSERT_EQ(sim->OutputPort(), target.toStdString());
        if (c.twoPorts)
            other = std::make_unique<patchloft::test::JackTestReceiver>(otherName);
        if (c.then == Then::ListShowsItAgain) {
            // Back on the new server: chosen and open again without a click.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return listed(target) && fMidi->OutputIndex() == fMidi->rgMidiOut->Items().indexOf(target); },
                10000))
                << "the port did not come back under Midi Out";
            EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), fMidi->OutputIndex());
        }
        if (c.then == Then::ChooseAnotherAndBack) {
            ASSERT_NO_FATAL_FAILURE(Choose(other->PortName()));
            send();
            ASSERT_TRUE(other->WaitFor(lines.size(), 5s)) << "nothing arrived at the other port on the new server";
            ASSERT_NO_FATAL_FAILURE(Choose(target));
        }
        send();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim->Sim().Arrived().size() == lines.size(); }, 5000))
            << "at the port on the new server: " << sim->Sim().Arrived().size() << " messages";
        // The answers came back on the unit's input, opened on the new server as well.
        EXPECT_EQ(fMidi->lOutcome->toolTip().toStdString(),
                  std::to_string(lines.size()) + " messages sent to " + target.toStdString() +
                      "; the controller took all " + std::to_string(lines.size()) + " lines");
        EXPECT_EQ(fMidi->rgMidiOut->Items().value(fMidi->OutputIndex()), target);
        // The list is the new server's.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return c.twoPorts == listed(QString::fromStdString(otherName + ":in")) && listed(target); }, 10000))
            << fMidi->rgMidiOut->Items().join(QStringLiteral(", ")).toStdString();
    }
}

TEST_F(AppOverJack, CancelledSendLeavesTheReceiverAWholePrefixAndNoBclMessage)
{
    patchloft::test::JackTestReceiver rx("patchloft-cancel-" + std::to_string(getpid()));
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    ASSERT_NO_FATAL_FAILURE(Choose(rx.PortName()));

    // 300 BCL-sized messages: about 8 s at 15 ms each and the cable rate.
    const int count = 300;
    std::vector<Bytes> file;
    for (int i = 0; i < count; ++i) {
        Bytes m{0xF0, 0x7D, static_cast<uint8_t>(i >> 7), static_cast<uint8_t>(i & 0x7F)};
        for (int j = 0; j < 30; ++j)
            m.push_back(static_cast<uint8_t>((i + j) & 0x7F));
        m.push_back(0xF7);
        file.push_back(m);
    }
    Open(WriteFile("long.syx", file));
    ClickItem(fMidi->rgSaveTo, 9);

    // Cancel once the dialog shows and the receiver has had a few dozen messages.
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TSendRunner* sending = fMidi->Sending();
        if (cancelled || sending == nullptr || sending->Dialog() == nullptr || rx.Messages().size() < 40)
            return;
        cancelled = true;
        QTest::mouseClick(sending->Dialog()->CancelButton(), Qt::LeftButton);
    });
    poll.start(10);
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    poll.stop();
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(answers.Boxes().size(), 1u);
    const QString text = answers.Boxes()[0].text;
    // "Send cancelled: k of 300 messages went out.\nThe preset was not stored."
    const int k = text.section(QLatin1Char(' '), 2, 2).toInt();
    EXPECT_EQ(text, QStringLiteral("Send cancelled: %1 of %2 messages went out.\nThe preset was not stored.")
                        .arg(k)
                        .arg(count));
    ASSERT_GE(k, 40);
    ASSERT_LT(k, count);

    // Everything sent has arrived, and nothing more comes.
    ASSERT_TRUE(rx.WaitFor(static_cast<size_t>(k), 10s)) << "got " << rx.Messages().size() << " of " << k;
    std::this_thread::sleep_for(300ms);
    const auto got = rx.Messages();
    ASSERT_EQ(got.size(), static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
        EXPECT_EQ(got[static_cast<size_t>(i)].bytes, file[static_cast<size_t>(i)]) << "message " << i;
        EXPECT_TRUE(got[static_cast<size_t>(i)].complete) << "message " << i;
    }
    for (const auto& m : got) {
        const auto line = bcl::ParseBclLine(m.bytes);
        EXPECT_FALSE(line) << "a BCL message: " << line->text;
    }
    EXPECT_EQ(rx.Lost(), 0u);
}

// A unit whose two ports are one JACK client's: the window pairs them by the client, as
// patchloft-cli does, hears the error at line 5, keeps preset 5 as it was and says so; a unit
// that answers nothing is stored into with no box.
TEST_F(AppOverJack, AUnitOnOneClientIsHeardAndItsErrorKeepsThePreset)
{
    const std::vector<std::string> setup{"$rev R1", "$preset", "  .name 'Jack'", "$encoder 1",
                                         "  .easypar CC 1 1 0 127 absolute", "  .mode 1dot", "$end"};
    bcsim::SimulatedController unit;
    unit.SetFaults({.errorAt = 5, .errorCode = 11});
    patchloft::test::JackSimulator sim("bcunit", {&unit}, true);
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    ASSERT_NO_FATAL_FAILURE(Choose(sim.OutputPort()));
    Open(WriteFile("setup.syx", {bcsim::BclFile(setup)}));
    ClickItem(fMidi->rgSaveTo, 5);
    const std::vector<std::string> untouched = unit.Preset(5);
    {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        ASSERT_EQ(answers.Boxes().size(), 1U);
        EXPECT_EQ(answers.Boxes()[0].text.toStdString(),
                  "The controller reported errors in 1 of 7 BCL lines:\n"
                  "BCL line 5 \"  .mode 1dot\": 11 value out of range\n\n"
                  "Preset 5 was not stored: it was left as it was.");
    }
    EXPECT_EQ(unit.Preset(5), untouched);
    EXPECT_EQ(sim.Sim().Arrived().size(), setup.size()) << "no store sequence went out";

    unit.SetFaults({.silent = true});
    {
        ModalAnswerer answers;
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.Sim().Arrived().size() == 2 * setup.size() + 3; }, 10000))
        << "the file and the store sequence: " << sim.Sim().Arrived().size();
    EXPECT_EQ(fMidi->lOutcome->toolTip().toStdString(),
              std::to_string(setup.size()) + " messages sent to " + sim.OutputPort() +
                  "; no answer from the controller; stored in preset 5");
}

TEST_F(AppOverJack, MidiOutFollowsTheServersPortsAndAGonePortIsAnErrorAtSend)
{
    patchloft::test::JackTestReceiver first("plf-first-" + std::to_string(getpid()));
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();
    const QString firstName = QString::fromStdString(first.PortName());
    const auto listed = [&](const QString& name) { return fMidi->rgMidiOut->Items().contains(name); };
    ASSERT_NO_FATAL_FAILURE(Choose(firstName));

    // A client that comes while the window runs is listed; the choice stays on the first.
    auto second = std::make_unique<patchloft::test::JackTestReceiver>("plf-second-" + std::to_string(getpid()));
    const QString secondName = QString::fromStdString(second->PortName());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(secondName); }, 10000)) << "the new port is not listed";
    EXPECT_EQ(fMidi->rgMidiOut->Items().value(fMidi->rgMidiOut->ItemIndex()), firstName);
    EXPECT_EQ(fMidi->OutputIndex(), fMidi->rgMidiOut->ItemIndex());
    second.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed(secondName); }, 10000)) << "the gone port is still listed";
    EXPECT_EQ(fMidi->rgMidiOut->Items().value(fMidi->rgMidiOut->ItemIndex()), firstName);

    // The chosen one goes: nothing is chosen, and Send says it went.
    Open(WriteFile("one.syx", {{0xF0, 0x7D, 0x01, 0xF7}}));
    first.Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed(firstName); }, 10000));
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), -1);
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    ASSERT_EQ(answers.Boxes().size(), 1U);
    EXPECT_EQ(answers.Boxes()[0].text,
              QStringLiteral("Midi output %1 has gone: choose a port under Midi Out.").arg(firstName));
}

}  // namespace

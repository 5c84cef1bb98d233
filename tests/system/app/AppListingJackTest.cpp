// The window over a real JACK server while the ports are listed again after they changed: the
// listing runs off the GUI thread, which keeps handling its events (a timer fires); a Send
// meanwhile waits for it, a port clicked under "Midi Out" is chosen by its name once it is done,
// and the close box gives it up without a hang. A listing takes as long as the test wants through the MIDI service's fault hook,
// which holds every port query made off the GUI thread while the gate is shut (as a server
// half-way through starting holds the listing for seconds).
#include "AppTestSupport.h"

#include "JackTestClients.h"
#include "Loader.h"
#include "TestSupport.h"
#include "WindowOverJack.h"

#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <unistd.h>

using apptest::ClickItem;
using apptest::ClickItemNow;
using apptest::ModalAnswerer;
using namespace std::chrono_literals;

namespace {

// While shut, every port query of a listing made off the GUI thread waits until it is opened.
class ListingGate {
public:
    ListingGate() : FGuiThread(std::this_thread::get_id())
    {
        mmsys::SetFaultHook([this](const char* call) -> std::optional<mmsys::MMRESULT> {
            if (std::this_thread::get_id() != FGuiThread && std::string_view(call).ends_with("GetDevCapsA"))
                Pass();
            return std::nullopt;
        });
    }
    ~ListingGate()
    {
        Open();
        mmsys::SetFaultHook(nullptr);
    }
    ListingGate(const ListingGate&) = delete;
    ListingGate& operator=(const ListingGate&) = delete;

    void Shut()
    {
        const std::lock_guard hold(FMutex);
        FShut = true;
        FHeld = false;
    }
    void Open()
    {
        {
            const std::lock_guard hold(FMutex);
            FShut = false;
        }
        FChanged.notify_all();
    }
    // A listing is waiting at the gate.
    bool Holding() const
    {
        const std::lock_guard hold(FMutex);
        return FHeld && FShut;
    }

private:
    void Pass()
    {
        std::unique_lock hold(FMutex);
        FHeld = FHeld || FShut;
        FChanged.wait(hold, [this] { return !FShut; });
    }

    const std::thread::id FGuiThread;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FShut = false;
    bool FHeld = false;
};

class AppListingOverJack : public WindowOverJack {
protected:
    void TearDown() override
    {
        gate.Open();
        WindowOverJack::TearDown();
    }
    void ShowWindow()
    {
        Application->CreateForm(fMidi);
        Application->CreateForm(AboutBox);
        fMidi->show();
    }
    bool Listed(const std::string& name) const
    {
        return fMidi->rgMidiOut->Items().contains(QString::fromStdString(name));
    }
    int IndexOf(const std::string& name) const
    {
        return static_cast<int>(fMidi->rgMidiOut->Items().indexOf(QString::fromStdString(name)));
    }
    void Choose(const std::string& name)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Listed(name); }, 10000)) << name << " is not listed";
        ModalAnswerer answers;
        ClickItem(fMidi->rgMidiOut, IndexOf(name));
        ASSERT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
    }
    void LoadOneMessage()
    {
        const auto path = temp / "one.syx";
        std::ofstream(path, std::ios::binary).write("\xF0\x7D\x01\xF7", 4);
        loader::LoadSysExFile(*fMidi->SysExFile(), path);
    }
    // Waits until no listing runs and none has started for a while: the news of what the test
    // did before (a port of the window's own opened) is listed before the gate shuts.
    void Settle()
    {
        for (int round = 0; round < 30; ++round) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !fMidi->Relisting(); }, 10000));
            QTest::qWait(300);
            if (!fMidi->Relisting())
                return;
        }
        FAIL() << "the ports never stopped being listed";
    }
    // Waits, handling events, until a listing is held at the gate; the GUI thread's timer goes
    // on firing meanwhile.
    void ExpectAListingHeldAndTheGuiGoingOn()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.Holding(); }, 15000)) << "no listing came to the gate";
        EXPECT_TRUE(fMidi->Relisting());
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 10000))
            << "the GUI thread handled no timer while the ports were being listed";
        EXPECT_TRUE(gate.Holding()) << "the listing went on without the gate";
    }
    // Opens the gate from inside the event loop of whatever runs (a handler's wait), once the
    // GUI thread has handled `ticks` timer events while that ran.
    void OpenTheGateAfterTicks(QTimer& tick, int& seen, int ticks)
    {
        QObject::connect(&tick, &QTimer::timeout, [&, ticks] {
            if (++seen == ticks)
                gate.Open();
        });
        tick.start(10);
    }

    ListingGate gate;
    support::TempDir temp{"patchloft-app-listing"};
};

// A server restarted under the window: the listing of the new server's ports is held, the
// window goes on handling its events, and a Send pressed meanwhile waits for the listing and
// goes to the chosen port, found again by its name on the new server.
TEST_F(AppListingOverJack, AfterAServerRestartTheListingRunsOffTheGuiThreadAndASendWaitsForIt)
{
    const std::string client = "plf-listed-" + std::to_string(getpid());
    auto rx = std::make_unique<patchloft::test::JackTestReceiver>(client);
    const std::string target = rx->PortName();
    ShowWindow();
    Choose(target);
    LoadOneMessage();

    FServer.StopKeepingName();
    rx.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Listed(target); }, 10000)) << "the old server's port stayed listed";
    gate.Shut();
    ASSERT_TRUE(FServer.Start()) << FServer.Output();
    rx = std::make_unique<patchloft::test::JackTestReceiver>(client);
    ExpectAListingHeldAndTheGuiGoingOn();
    EXPECT_FALSE(Listed(target)) << "listed before the listing ended";

    QTimer tick;
    int ticksInSend = 0;
    OpenTheGateAfterTicks(tick, ticksInSend, 5);
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    EXPECT_GE(ticksInSend, 5) << "the Send did not wait for the listing with the event loop running";
    ASSERT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
    ASSERT_TRUE(rx->WaitFor(1, 5s)) << "nothing arrived at the port on the new server";
    EXPECT_EQ(rx->Messages()[0].bytes, (std::vector<uint8_t>{0xF0, 0x7D, 0x01, 0xF7}));
    EXPECT_EQ(fMidi->OutputIndex(), IndexOf(target));
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), IndexOf(target));
}

// A port clicked while the ports are being listed is chosen by its name in what the listing
// found (a port before it went, so its index is another), and one that went with the listing is
// an error that leaves the port open before as it was.
TEST_F(AppListingOverJack, APortChosenDuringAListingIsFoundByItsName)
{
    const std::string pid = std::to_string(getpid());
    auto first = std::make_unique<patchloft::test::JackTestReceiver>("plf-first-" + pid);
    patchloft::test::JackTestReceiver second("plf-second-" + pid);
    auto third = std::make_unique<patchloft::test::JackTestReceiver>("plf-third-" + pid);
    const std::string firstName = first->PortName();
    const std::string thirdName = third->PortName();
    ShowWindow();
    Choose(second.PortName());
    ASSERT_TRUE(Listed(firstName) && Listed(thirdName));
    LoadOneMessage();

    // The first goes: second and third move up by one once listed. The click does not wait;
    // the port is chosen when the listing has been taken.
    Settle();
    gate.Shut();
    first.reset();
    ExpectAListingHeldAndTheGuiGoingOn();
    const int thirdBefore = IndexOf(thirdName);
    {
        ModalAnswerer answers;
        ClickItemNow(fMidi->rgMidiOut, thirdBefore);
        EXPECT_TRUE(fMidi->Relisting()) << "the click waited for the listing";
        EXPECT_EQ(fMidi->OutputIndex(), IndexOf(second.PortName())) << "chosen before the listing ended";
        // Send pressed right after: it goes to the port clicked, once the listing has chosen it.
        QTimer tick;
        int ticks = 0;
        OpenTheGateAfterTicks(tick, ticks, 5);
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        EXPECT_GE(ticks, 5);
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
    }
    EXPECT_FALSE(Listed(firstName));
    EXPECT_EQ(IndexOf(thirdName), thirdBefore - 1);
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), IndexOf(thirdName));
    EXPECT_EQ(fMidi->OutputIndex(), IndexOf(thirdName));
    EXPECT_TRUE(third->WaitFor(1, 5s)) << "the Send went elsewhere";
    EXPECT_TRUE(second.Messages().empty());

    // The third is clicked while a listing finds it gone, and Send pressed behind it: the error,
    // nothing sent, and the second, chosen before, stays the port in use.
    Choose(second.PortName());
    Settle();
    gate.Shut();
    third.reset();
    ExpectAListingHeldAndTheGuiGoingOn();
    {
        ModalAnswerer answers;
        ClickItemNow(fMidi->rgMidiOut, IndexOf(thirdName));
        QTimer tick;
        int ticks = 0;
        OpenTheGateAfterTicks(tick, ticks, 5);
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        ASSERT_EQ(answers.Boxes().size(), 1U);
        EXPECT_EQ(answers.Boxes()[0].text, QStringLiteral("Midi output %1 has gone: choose a port under Midi Out.")
                                               .arg(QString::fromStdString(thirdName)));
    }
    EXPECT_EQ(fMidi->rgMidiOut->Items(), QStringList{QString::fromStdString(second.PortName())});
    EXPECT_EQ(fMidi->OutputIndex(), 0);
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), 0);
    QTest::qWait(100);
    EXPECT_TRUE(second.Messages().empty()) << "the Send went to the port chosen before";
}

// The close box while the ports are being listed, with nothing else under way and during a Send
// that waits for the listing: the window goes without sending, and once the listing ends (as
// the MIDI service's bounds end it) the forms go without a hang or a crash, and what it found is
// dropped.
TEST_F(AppListingOverJack, ClosingTheWindowDuringAListingNeitherHangsNorCrashes)
{
    struct Case {
        const char* what;
        bool duringSend;
    };
    for (const Case c : {Case{"nothing else under way", false}, Case{"a Send waiting for the listing", true}}) {
        SCOPED_TRACE(c.what);
        patchloft::test::JackTestReceiver rx("plf-close-" + std::to_string(getpid()));
        ShowWindow();
        Choose(rx.PortName());
        LoadOneMessage();
        Settle();
        gate.Shut();
        auto other = std::make_unique<patchloft::test::JackTestReceiver>("plf-other-" + std::to_string(getpid()));
        ExpectAListingHeldAndTheGuiGoingOn();
        if (c.duringSend) {
            QTimer::singleShot(50, fMidi, [] { fMidi->close(); });
            ModalAnswerer answers;
            QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
            EXPECT_TRUE(answers.Boxes().empty()) << answers.Boxes()[0].text.toStdString();
        } else {
            fMidi->close();
        }
        EXPECT_FALSE(fMidi->isVisible());
        EXPECT_TRUE(gate.Holding()) << "the listing ended before the window closed";
        // The listing ends a moment later, as a server's bound ends it.
        std::thread opener([this] {
            std::this_thread::sleep_for(200ms);
            gate.Open();
        });
        Application->DestroyForms();
        opener.join();
        EXPECT_EQ(fMidi, nullptr);
        QTest::qWait(100);  // nothing queued for the window is left to run
        EXPECT_TRUE(rx.Messages().empty()) << "the Send went out after the close box";
        support::FreePortLists();
    }
}

}  // namespace

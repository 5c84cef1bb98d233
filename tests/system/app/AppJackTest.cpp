// The window, on the offscreen platform, sending a file and a store sequence to a client of
// the test's own on a real JACK server.
#include "AppTestSupport.h"

#include "JackBackend.h"
#include "JackFixtures.h"
#include "Loader.h"
#include "MemoryStream.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <fstream>
#include <unistd.h>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

class AppOverJack : public patchloft::test::JackTest {
protected:
    void SetUp() override
    {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        dir = std::filesystem::temp_directory_path() / ("patchloft-app-jack-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        midi_unit::ResetForTests();
        backend = mmsys::CreateJackBackend();
        ASSERT_NE(backend, nullptr) << "the JACK backend did not find the server:\n" << FServer.Output();
        mmsys::SetBackends({backend});
    }
    void TearDown() override
    {
        Application->DestroyForms();
        midi_unit::ResetForTests();
        mmsys::SetBackends({});
        backend.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        JackTest::TearDown();
    }

    std::shared_ptr<mmsys::Backend> backend;
    std::filesystem::path dir;
};

TEST_F(AppOverJack, WindowSendsAFileAndAStoreSequenceToAJackClient)
{
    patchloft::test::JackTestReceiver rx("patchloft-app-rx-" + std::to_string(getpid()));
    Application->CreateForm(fMidi);
    Application->CreateForm(AboutBox);
    fMidi->show();

    const int port = static_cast<int>(fMidi->rgMidiOut->Items().indexOf(QString::fromStdString(rx.PortName())));
    ASSERT_GE(port, 0) << rx.PortName() << " is not under Midi Out";
    ClickItem(fMidi->rgMidiOut, port);
    ASSERT_EQ(fMidi->OutputIndex(), port);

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
    TMemoryStream packet;
    const auto lines = loader::StoreSequenceLines(5, loader::Controller::BCF2000);
    for (int i = 0; i < 3; ++i) {
        loader::FrameBclLine(packet, lines[static_cast<size_t>(i)], i);
        expected.emplace_back(packet.Memory(), packet.Memory() + packet.Size());
    }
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

}  // namespace

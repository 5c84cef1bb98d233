// `patchloft FILE`: the real program on the offscreen platform, started with a command line,
// shows the file in the window as Open File would, or the same box when it cannot; a wrong
// command line is an error with exit code 2. PATCHLOFT_TEST_QUIT_MS makes the program print
// what the window shows and end.
#include "AppTestSupport.h"
#include "MemoryStream.h"

#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>

#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using apptest::ModalAnswerer;
using apptest::WindowTest;
using testing::HasSubstr;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CommandLineTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        runtime = dir / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }

    // Runs the program in `dir` with these arguments; `display` false takes every display away.
    Outcome Launch(const QStringList& args, bool display = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATCHLOFT_TEST_QUIT_MS"), QStringLiteral("300"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(dir.string()));
        process.start(QStringLiteral(PATCHLOFT_PROGRAM), args);
        Outcome run;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "patchloft did not end";
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    std::filesystem::path runtime;
};

// The window's own path for a file: what the box says, through the open dialog and directly.
TEST_F(CommandLineTest, OpenFileShowsTheSameAsTheDialog)
{
    Start(std::vector<std::string>{"Out"});
    const std::string missing = (dir / "missing.syx").string();
    std::vector<apptest::SeenBox> viaDialog;
    {
        ModalAnswerer answers;
        answers.Then(ModalAnswerer::Choose(QString::fromStdString(missing)));
        QTest::mouseClick(fMidi->bOpen, Qt::LeftButton);
        viaDialog = answers.Boxes();
    }
    ModalAnswerer answers;
    fMidi->OpenFile(QString::fromStdString(missing));
    ASSERT_EQ(viaDialog.size(), 1u);
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, viaDialog[0].text);
    EXPECT_EQ(answers.Boxes()[0].title, viaDialog[0].title);
    EXPECT_EQ(answers.Boxes()[0].icon, viaDialog[0].icon);

    const std::string good = WriteFile("good.syx", {0xF0, 0x01, 0xF7});
    fMidi->OpenFile(QString::fromStdString(good));
    EXPECT_EQ(fMidi->lMessage->text(), QStringLiteral("good.syx"));
    EXPECT_EQ(fMidi->SysExFile()->Size(), 3);
}

TEST_F(CommandLineTest, ProgramOpensTheFileItIsGiven)
{
    WriteFile("good.syx", {0xF0, 0x01, 0xF7});
    WriteFile("-dash.syx", {0xF0, 0x02, 0xF7});
    const std::string preset = "$rev R1\n$end\n";
    WriteFile("preset.bcl", std::vector<uint8_t>(preset.begin(), preset.end()));
    const std::string broken = "$rev R1\n\xA0\n";
    WriteFile("broken.bcl", std::vector<uint8_t>(broken.begin(), broken.end()));
    const std::string missing = (dir / "missing.syx").string();
    const std::string untouched = "label: Load Sysex file\n";
    struct Case {
        QStringList args;
        std::string out;
    } cases[] = {
        {{}, untouched},
        {{QString::fromStdString((dir / "good.syx").string())}, "label: good.syx\n"},
        // A relative path is taken from the working folder; the box names it in full, as the
        // dialog's path would be.
        {{QStringLiteral("good.syx")}, "label: good.syx\n"},
        {{QStringLiteral("missing.syx")}, untouched + "box: Patchloft: Cannot open file " + missing + ": No such file or directory.\n"},
        {{QStringLiteral("--"), QStringLiteral("-dash.syx")}, "label: -dash.syx\n"},
        // BCL text, as the open dialog takes it.
        {{QStringLiteral("preset.bcl")}, "label: preset.bcl\n"},
        {{QStringLiteral("broken.bcl")}, untouched + "box: Patchloft: " + (dir / "broken.bcl").string() +
                                             ", line 2, column 1: character A0 (hex) is not printable ASCII.\n"},
        // Qt's own options, with their values, are Qt's.
        {{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("good.syx"), QStringLiteral("-reverse")},
         "label: good.syx\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Outcome run = Launch(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "platform: offscreen\n" + c.out);
    }
}

// Given a FIFO that nobody writes, the window still answers: it ends when told to, by its
// own quit (as Quit and the close box end it) and by SIGTERM.
TEST_F(CommandLineTest, AFifoWithoutAWriterNeverHoldsTheProgram)
{
    const auto fifo = dir / "pipe.syx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "SIGTERM" : "its own quit");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!terminate)
            env.insert(QStringLiteral("PATCHLOFT_TEST_QUIT_MS"), QStringLiteral("1000"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(PATCHLOFT_PROGRAM), {QString::fromStdString(fifo.string())});
        ASSERT_TRUE(process.waitForStarted(10000));
        if (terminate) {
            QTest::qWait(1000);
            process.terminate();
        }
        const bool ended = process.waitForFinished(10000);
        if (!ended) {
            // Opened for writing, the FIFO lets a program that waits in opening it go on.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            process.kill();
            process.waitForFinished();
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_TRUE(ended) << "the program did not end";
        if (!terminate) {
            EXPECT_EQ(process.exitCode(), 0);
            EXPECT_EQ(process.readAllStandardOutput().toStdString(), "platform: offscreen\nlabel: Load Sysex file\n");
        }
    }
}

TEST_F(CommandLineTest, WrongCommandLineIsExitCodeTwoWithDisplayOrNot)
{
    struct Case {
        QStringList args;
        std::string err;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "patchloft: unknown option --bogus (see 'patchloft --help')\n"},
        {{QStringLiteral("-x"), QStringLiteral("a.syx")}, "patchloft: unknown option -x (see 'patchloft --help')\n"},
        {{QStringLiteral("a.syx"), QStringLiteral("b.syx")},
         "patchloft: unexpected argument 'b.syx' (one FILE at most) (see 'patchloft --help')\n"},
        {{QStringLiteral("-style")}, "patchloft: -style needs a value (see 'patchloft --help')\n"},
    };
    for (const Case& c : cases) {
        for (bool display : {true, false}) {
            SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString() + (display ? " (display)" : " (none)"));
            const Outcome run = Launch(c.args, display);
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(run.out, "") << "no window was opened";
        }
    }
}

TEST_F(CommandLineTest, HelpAndVersionNeedNoDisplay)
{
    const Outcome help = Launch({QStringLiteral("--help")}, false);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: patchloft [FILE]\n"));
    const Outcome version = Launch({QStringLiteral("--version")}, false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out, testing::MatchesRegex("patchloft [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    const Outcome none = Launch({QStringLiteral("good.syx")}, false);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.err, HasSubstr("no display to open the window on"));
}

}  // namespace

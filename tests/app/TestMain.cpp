// The test program of the window: one application object for all tests, titled as the
// program's, on the offscreen platform. A connection Qt cannot make (a misspelt signal or
// handler in a layout) fails the test that made it.
#include "Application.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void FailOnBadConnection(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QStringLiteral("QObject::connect")))
        ADD_FAILURE() << message.toStdString();
    fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        abort();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a runtime folder; without one it makes /tmp/runtime-<user> and leaves it there.
    // This run's own goes when the run ends (mkdtemp makes it for the user alone, as Qt asks).
    std::unique_ptr<support::TempDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<support::TempDir>("patchloft-runtime");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime->Path().string()));
    }
    testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(FailOnBadConnection);
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Patchloft"));
    return RUN_ALL_TESTS();
}

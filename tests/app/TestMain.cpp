// The test program of the window: one application object for all tests, titled as the
// program's, on the offscreen platform. A connection Qt cannot make (a misspelt signal or
// handler in a layout) fails the test that made it.
#include "Application.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
    testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(FailOnBadConnection);
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Patchloft"));
    return RUN_ALL_TESTS();
}

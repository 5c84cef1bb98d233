/*
 * Keeps the created windows in a list, the main window at its front, and takes them down from the
 * back. Window handlers and event deliveries run inside catch blocks that pass whatever was thrown
 * to ShowException, which shows it in a modal box and returns, so the message loop carries on.
 */
#include "Application.h"

#include "Exception.h"

#include <QMessageBox>
#include <QWidget>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
}

TApplication::~TApplication()
{
    // The windows must go while the QApplication base still exists, because widgets cannot outlive
    // it. Application is still set here, so FormDestroy handlers can use it.
    DestroyForms();
    Application = nullptr;
}

void TApplication::SetTitle(const QString& title)
{
    FTitle = title;
    setApplicationDisplayName(title);
}

QWidget* TApplication::MainForm() const
{
    return FForms.empty() ? nullptr : FForms.front().widget.get();
}

void TApplication::Run()
{
    if (QWidget* main = MainForm()) {
        main->show();
        exec();
    }
}

void TApplication::Terminate()
{
    quit();
}

void TApplication::DestroyForms()
{
    while (!FForms.empty()) {
        // The entry leaves the list before its handler runs, so MainForm no longer returns this
        // window once it is the last. FormDestroy needs the live widget, and the caller's variable
        // is nulled only after the widget is gone.
        Form form = std::move(FForms.back());
        FForms.pop_back();
        if (form.destroy)
            Guard(form.destroy);
        form.widget.reset();
        form.forget();
    }
}

void TApplication::Guard(const std::function<void()>& steps)
{
    try {
        steps();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

void TApplication::ShowException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {  // Exception among them
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown error"));
    }
}

void TApplication::ShowException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, FTitle, QString::fromStdString(DisplayText(error.what())),
                    QMessageBox::Ok);
    // An error names files and ports as they are: a name that looks like markup is shown, not rendered.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::string TApplication::DisplayText(const std::string& message)
{
    // Compared as unsigned, so a message ending in a non-ASCII UTF-8 byte also gets the full stop.
    // "Failed" becomes "Failed." and "Failed?" becomes "Failed?.", while "Failed!" and "Failed."
    // stay, as "!" is 33 and "." is 46.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
    }
    // An event whose handler threw is reported to Qt as not handled.
    return false;
}

QIcon TApplication::ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/patchloft/patchloft-%1.png").arg(size), QSize(size, size));
    return icon;
}

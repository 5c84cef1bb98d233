// TApplication: the program's application object. It holds the title, creates the windows
// and destroys them (last created first), runs the message loop, and is the top-level
// error display: an error that reaches it is shown in a modal box titled with the title,
// with the error's message (a full stop added by DisplayText's rule), the stop icon and OK;
// then the program goes on.
//
// Errors never unwind through Qt: notify() catches what an event delivery raises, and the
// windows' handlers, which Qt calls from inside its own code, run their steps under Guard().
#pragma once

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The application's title: the caption of the error display.
    QString Title() const { return FTitle; }
    void SetTitle(const QString& title);

    // Creates a window of class T into `reference`: the constructor, then its FormCreate
    // (when it has one) under the error display. The first window created is the main window.
    template <typename T>
    void CreateForm(T*& reference)
    {
        reference = new T(nullptr);
        Form form;
        form.widget.reset(reference);
        if constexpr (requires(T& t) { t.FormDestroy(); })
            form.destroy = [window = reference] { window->FormDestroy(); };
        form.forget = [&reference] { reference = nullptr; };
        FForms.push_back(std::move(form));
        if constexpr (requires(T& t) { t.FormCreate(); })
            Guard([window = reference] { window->FormCreate(); });
    }
    // The first window CreateForm made, or null.
    QWidget* MainForm() const;
    // Shows the main window and runs the message loop until Terminate or until the main window closes.
    void Run();
    // Ends the message loop once the current event has been handled.
    void Terminate();
    // Destroys the windows, the last created first: its FormDestroy under the error display,
    // then the window; the variable CreateForm filled is set to null.
    void DestroyForms();

    // Runs `steps`; an error they raise is shown by ShowException and goes no further.
    void Guard(const std::function<void()>& steps);
    // The top-level error display for the error `error` holds (modal; returns when closed).
    void ShowException(std::exception_ptr error);
    void ShowException(const std::exception& error);

    // The text the error display shows for `message`: "." appended when the message is not
    // empty and its last character's code is greater than that of ".".
    static std::string DisplayText(const std::string& message);

    bool notify(QObject* receiver, QEvent* event) override;

    // The application icon: 16, 32 and 48 pixels square.
    static QIcon ProgramIcon();

private:
    struct Form {
        std::unique_ptr<QWidget> widget;
        std::function<void()> destroy;
        std::function<void()> forget;
    };
    QString FTitle;
    std::vector<Form> FForms;
};

// The application object, while it exists.
extern TApplication* Application;

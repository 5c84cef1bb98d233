#include "SendBoxes.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QString>

namespace {

// A question box whose close box goes on as an answer other than No (Escape answers No).
class QuestionBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
};

}  // namespace

// "Midi output must be selected", titled "Error", the error icon and OK.
void ShowNoOutputError(QWidget* parent)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Midi output must be selected"),
                    QMessageBox::Ok, parent);
    box.exec();
}

// Asks whether to send the store messages alone; false when the answer is No (or Escape).
bool AskSendStoreOnly(QWidget* parent)
{
    QuestionBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Sysex file is not loaded\nJust send the BCR BCF save message?"),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    return box.clickedButton() != box.button(QMessageBox::No);
}

// Tells that the bytes after the file's last F7 were not sent.
void ShowTrailingBytesWarning(QWidget* parent, int64_t count)
{
    const QString text = count == 1 ? QStringLiteral("1 byte after the last F7 of the file was not sent.")
                                    : QStringLiteral("%1 bytes after the last F7 of the file were not sent.").arg(count);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    text + QStringLiteral("\nThe file may be cut short."), QMessageBox::Ok, parent);
    box.exec();
}

// Tells how far a cancelled send came.
void ShowCancelled(QWidget* parent, int sent, int messages, bool storeSkipped)
{
    QString text = QStringLiteral("Send cancelled: %1 of %2 messages went out.").arg(sent).arg(messages);
    if (storeSkipped)
        text += QStringLiteral("\nThe preset was not stored.");
    QMessageBox box(QMessageBox::Information, QStringLiteral("Send cancelled"), text, QMessageBox::Ok, parent);
    box.exec();
}

// What the controller answered after a Send (its errors, a store not sent), titled "Controller", a warning.
void ShowControllerBox(QWidget* parent, const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Controller"), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // the file's BCL lines are shown as they are, never as markup
    box.exec();
}

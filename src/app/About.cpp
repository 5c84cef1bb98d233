#include "About.h"

#include "BitBtn.h"
#include "Fonts.h"
#include "JpegImage.h"
#include "Panel.h"
#include "Version.h"
// The generated setupUi names its argument like the window's variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_About.h"
#pragma GCC diagnostic pop

#include <QFile>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>

TAboutBox* AboutBox = nullptr;

namespace {

QImage StoredPicture()
{
    QFile file(QStringLiteral(":/patchloft/about.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return DecodeJpeg(file.readAll());
}

}  // namespace

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner), FUi(std::make_unique<Ui::TAboutBox>())
{
    FUi->setupUi(this);
    Panel1 = FUi->Panel1;
    ProductName = FUi->ProductName;
    Version = FUi->Version;
    Copyright = FUi->Copyright;
    Label1 = FUi->Label1;
    OKBtn = FUi->OKBtn;
    ProgramIcon = FUi->ProgramIcon;
    Label2 = FUi->Label2;
    Label3 = FUi->Label3;
    Label4 = FUi->Label4;
    Label5 = FUi->Label5;
    Label6 = FUi->Label6;
    Label7 = FUi->Label7;
    Label8 = FUi->Label8;
    Label9 = FUi->Label9;

    // A dialog frame: fixed size, a close box, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(412, 242);
    setModal(true);
    ApplyLayoutFonts(this);
    // The build's version, as --version gives it.
    Version->setText(QStringLiteral("Version ") + QLatin1String(kPatchloftVersion));
    // Every label but the product name sizes itself to its text.
    for (QLabel* label : {Version, Copyright, Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9})
        label->adjustSize();
    FPicture = StoredPicture();
    // Stretched to fill the control exactly, the proportions not kept.
    ProgramIcon->setPixmap(QPixmap::fromImage(FPicture));
}

TAboutBox::~TAboutBox() = default;

int TAboutBox::ShowModal()
{
    setResult(mrNone);
    return exec();
}

void TAboutBox::OKBtnClick()
{
    done(mrOk);
}

void TAboutBox::showEvent(QShowEvent* event)
{
    // Centred on the screen each time it is shown (the stored position is not used).
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    // There is no Cancel button: Escape does nothing here (Enter presses OK, the default button).
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TAboutBox::reject()
{
    // The close box.
    done(mrCancel);
}

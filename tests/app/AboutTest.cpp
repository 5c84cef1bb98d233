// The About box: its layout and texts, the picture decoded with libjpeg, OK, Enter and the close box.
#include "AppTestSupport.h"

#include "BitBtn.h"
#include "Exception.h"
#include "JpegImage.h"
#include "Panel.h"

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>

using apptest::ModalAnswerer;
using apptest::WindowTest;

namespace {

// Reads the JPEG from the Qt resources built into the test program. If it cannot be opened,
// EXPECT_TRUE records a failure and the caller goes on with an empty array.
QByteArray StoredPicture()
{
    QFile file(QStringLiteral(":/patchloft/about.jpg"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// One expected row for a label on the panel. The name serves twice: as the Qt object name the
// label is looked up by, and as the trace in a failure message.
struct AboutLabel {
    const char* name;
    QPoint topLeft;     // within Panel1
    QString text;
    QColor colour;      // invalid: the dialog's text colour
};

TEST_F(WindowTest, AboutBoxHasItsLayoutAndTexts)
{
    EXPECT_EQ(AboutBox->windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(AboutBox->size(), QSize(412, 242));
    EXPECT_EQ(AboutBox->minimumSize(), AboutBox->maximumSize()) << "fixed size";
    const Qt::WindowFlags flags = AboutBox->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(AboutBox->isVisible()) << "hidden until About";

    EXPECT_EQ(AboutBox->Panel1->geometry(), QRect(4, 9, 400, 192));
    EXPECT_EQ(AboutBox->Panel1->BevelInner(), TPanel::bvRaised);
    EXPECT_EQ(AboutBox->Panel1->BevelOuter(), TPanel::bvLowered);

    EXPECT_EQ(AboutBox->ProductName->geometry(), QRect(5, 6, 383, 22)) << "fixed size";
    EXPECT_EQ(AboutBox->ProductName->text(), QStringLiteral("BCR BCF Patchloft"));
    // QFontInfo tells the size of the font really in use, in pixels, even where the font itself
    // was set in points.
    EXPECT_EQ(QFontInfo(AboutBox->ProductName->font()).pixelSize(), 16);
    EXPECT_TRUE(AboutBox->ProductName->font().bold());
    EXPECT_TRUE(AboutBox->ProductName->font().italic());
    EXPECT_EQ(AboutBox->ProductName->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    // Read from the dialog's palette, not written as a constant, so the rows without a colour of
    // their own hold under whatever theme the test runs.
    const QColor text = AboutBox->palette().color(QPalette::WindowText);
    const QColor navy(0, 0, 128);
    const std::vector<AboutLabel> table = {
        // The build's version (the project's), the one --version gives.
        {"Version", {268, 16}, QStringLiteral("Version " PATCHLOFT_PROJECT_VERSION), {}},
        {"Copyright", {230, 156}, AboutBox->Copyright->text(), navy},
        {"Label1", {239, 170}, AboutBox->Label1->text(), navy},
        {"Label2", {8, 28}, "(but can be used to send any sysex file)", {}},
        {"Label3", {8, 56}, "Save the data to a BCR/BCF preset", {}},
        {"Label4", {8, 80}, "If the data isn't for a BCF or BCR or you ", {}},
        {"Label5", {24, 96}, "don't want to store it, use 'None'", {}},
        {"Label6", {8, 120}, "To copy a preset, don't load a file, select", {}},
        {"Label7", {8, 136}, "the source preset on the BCF/BCR, and", {}},
        {"Label8", {8, 152}, "select the save preset. Press 'Send' and", {}},
        {"Label9", {8, 168}, "just press 'Yes' to copy the current settings", {}},
    };
    for (const AboutLabel& l : table) {
        SCOPED_TRACE(l.name);
        // findChild also looks in nested children, so the parent is checked separately below.
        // Positions are relative to that parent and would mean something else under another one.
        auto* label = AboutBox->Panel1->findChild<QLabel*>(QString::fromLatin1(l.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget(), AboutBox->Panel1);
        EXPECT_EQ(label->pos(), l.topLeft);
        EXPECT_EQ(label->size(), label->sizeHint()) << "sized to its text";
        EXPECT_EQ(label->text(), l.text);
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_EQ(QFontInfo(label->font()).pixelSize(), 11);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), l.colour.isValid() ? l.colour : text);
    }

    EXPECT_EQ(AboutBox->OKBtn->parentWidget(), AboutBox) << "on the dialog, not the panel";
    // In dialog coordinates: the panel covers rows 9 to 200 (9 + 192 = 201), so a button starting
    // at 204 sits just below it.
    EXPECT_EQ(AboutBox->OKBtn->geometry(), QRect(154, 204, 77, 27));
    EXPECT_EQ(AboutBox->OKBtn->text(), QStringLiteral("OK"));
    // The default button is the one Enter presses in a dialog; the Enter case in the modal test
    // below depends on it.
    EXPECT_TRUE(AboutBox->OKBtn->isDefault());
    EXPECT_EQ(AboutBox->OKBtn->ModalResult(), mrOk);
    EXPECT_EQ(AboutBox->OKBtn->Margin(), 2);
    EXPECT_EQ(AboutBox->OKBtn->iconSize(), QSize(18, 18));
    EXPECT_FALSE(AboutBox->OKBtn->icon().isNull());
    // value(0) gives an invalid QSize when the icon has no sizes, so an empty list fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(AboutBox->OKBtn->icon().availableSizes().value(0), QSize(18, 18));
}

TEST_F(WindowTest, PictureIsOurJpegDecodedAndStretchedInto151By124)
{
    JpegInfo info;
    // One call gives both the pixels and, through the second argument, what the JPEG header says;
    // the two sizes are checked against each other's expected 231 by 173.
    const QImage decoded = DecodeJpeg(StoredPicture(), &info);
    EXPECT_EQ(info.width, 231);
    EXPECT_EQ(info.height, 173);
    EXPECT_EQ(info.components, 3);
    EXPECT_TRUE(info.baseline);
    EXPECT_TRUE(info.exif);
    EXPECT_EQ(decoded.size(), QSize(231, 173));
    // Not one flat colour: a drawing.
    EXPECT_NE(decoded.pixel(5, 5), decoded.pixel(115, 100));

    // The picture is kept at its decoded size and only the control is smaller. Keeping proportions
    // at a width of 151 would give a height of about 113 (151 * 173 / 231), not 124, so the
    // drawing is stretched a little vertically.
    EXPECT_EQ(AboutBox->Picture().size(), QSize(231, 173));
    EXPECT_EQ(AboutBox->ProgramIcon->geometry(), QRect(232, 29, 151, 124));
    EXPECT_TRUE(AboutBox->ProgramIcon->hasScaledContents()) << "stretched, proportions not kept";
    EXPECT_EQ(AboutBox->ProgramIcon->pixmap().size(), QSize(231, 173));
    // Drawn: the control shows the picture over its whole area.
    AboutBox->show();
    // grab() renders the control into a pixmap, scaling included. Its size is in device pixels, so
    // it matches the control's 151 by 124 at a device pixel ratio of 1.
    const QImage shown = AboutBox->ProgramIcon->grab().toImage();
    AboutBox->hide();
    EXPECT_EQ(shown.size(), QSize(151, 124));
    // One pixel near the corner and one at the middle: were nothing drawn, both would have the
    // same background colour.
    EXPECT_NE(shown.pixel(2, 2), shown.pixel(75, 62));
}

// No JPEG at all, or our picture damaged in ways libjpeg would only warn about (and fill in grey).
TEST(Jpeg, DataThatIsNoJpegOrDamagedRaises)
{
    const QByteArray picture = StoredPicture();
    QByteArray corrupt = picture;
    corrupt[corrupt.size() / 2] = '\xFF';  // a marker in the middle of the coded data
    // Each row must raise. A JPEG stream ends with a two-byte marker, so dropping the last two
    // bytes takes away exactly that and leaves the coded data whole.
    const std::vector<std::pair<const char*, QByteArray>> table = {
        {"no JPEG", QByteArray("not a picture")},
        {"empty", QByteArray()},
        {"header only", picture.left(300)},
        {"cut in half", picture.left(picture.size() / 2)},
        {"without its end marker", picture.left(picture.size() - 2)},
        {"corrupt", corrupt},
    };
    for (const auto& [what, data] : table) {
        SCOPED_TRACE(what);
        // ADD_FAILURE is reached only when DecodeJpeg returns. An exception of an unrelated type
        // is not caught here: it ends the test as failed, and the rows after it do not run.
        try {
            DecodeJpeg(data);
            ADD_FAILURE() << "decoded";
        } catch (const Exception& e) {
            // rfind with position 0 can match only at the very start, so a result of 0 means the
            // message begins with this prefix.
            EXPECT_EQ(e.Message().rfind("Cannot decode JPEG picture: ", 0), 0u) << e.Message();
            EXPECT_GT(e.Message().size(), std::string("Cannot decode JPEG picture: ").size()) << "libjpeg's text";
        }
    }
}

// Shows the About box and returns its modal result. The answerer has to exist before ShowModal,
// which returns only once the box has been ended; the action runs from a timer in the meantime. A
// given shownAt must stay valid until this returns.
int ShowAndAnswer(ModalAnswerer::Action action, QPoint* shownAt = nullptr)
{
    ModalAnswerer answers;
    answers.Then([action, shownAt](QWidget* modal) {
        // Taken before the action, which may close the box.
        if (shownAt != nullptr)
            *shownAt = modal->frameGeometry().center();
        action(modal);
    });
    return AboutBox->ShowModal();
}

// All showings use the same AboutBox object, so the checks that it is hidden in between also show
// that it can be opened again after each way of ending it.
TEST_F(WindowTest, OkEnterAndCloseBoxEndTheAboutBox)
{
    EXPECT_EQ(ShowAndAnswer([](QWidget*) { QTest::mouseClick(AboutBox->OKBtn, Qt::LeftButton); }), mrOk);
    EXPECT_FALSE(AboutBox->isVisible());
    EXPECT_EQ(ShowAndAnswer(ModalAnswerer::Key(Qt::Key_Return)), mrOk) << "Enter presses the default button";
    EXPECT_EQ(ShowAndAnswer([](QWidget*) {
                  AboutBox->OKBtn->setFocus();
                  QTest::keyClick(AboutBox->OKBtn, Qt::Key_Space);
              }),
              mrOk);
    // The close box gives mrCancel, which tells it apart from the ways that press OK.
    EXPECT_EQ(ShowAndAnswer(ModalAnswerer::CloseBox()), mrCancel);
    EXPECT_FALSE(AboutBox->isVisible());
    // Escape does nothing: there is no Cancel button. The box is then closed by OK.
    EXPECT_EQ(ShowAndAnswer([](QWidget* modal) {
                  QTest::keyClick(modal, Qt::Key_Escape);
                  EXPECT_TRUE(AboutBox->isVisible());
                  QTest::mouseClick(AboutBox->OKBtn, Qt::LeftButton);
              }),
              mrOk);
}

TEST_F(WindowTest, AboutBoxIsCentredEachTime)
{
    const QPoint centre = AboutBox->screen()->availableGeometry().center();
    for (int i = 0; i < 2; ++i) {
        QPoint shownAt;
        ShowAndAnswer(ModalAnswerer::CloseBox(), &shownAt);
        // The two distances in x and y are added. QRect::center rounds to whole pixels, so frame
        // and screen may each be off by a fraction; 2 allows for that.
        EXPECT_LE((shownAt - centre).manhattanLength(), 2) << "showing " << i;
        AboutBox->move(10, 10);  // moved away: the next showing centres it again
    }
}

}  // namespace

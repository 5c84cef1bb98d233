// The main window: its start state against the stored layout, the choice of the output port,
// Quit and the close box, About, and the top-level error display.
#include "AppTestSupport.h"

#include "BitBtn.h"
#include "CriticalSection.h"
#include "Exception.h"
#include "MemoryStream.h"
#include "MmSystem.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gmock/gmock.h>

using apptest::ClickItem;
using apptest::ModalAnswerer;
using apptest::SeenBox;
using apptest::WindowTest;
using mmsys::Status;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// One control of the layout as it must be at start.
struct Control {
    // The object name Find looks up; the creation-order check further down compares these same
    // names.
    const char* name;
    QRect geometry;     // for self-sizing labels only the top-left corner counts
    // Decides which geometry check runs: position plus size hint when true, the exact rectangle
    // when false.
    bool sizesItself;
    QString text;       // caption, or the radio group's title
    int pixelHeight;    // of its font
    QColor colour;      // background of a coloured group; invalid: the window's own
    bool visible;
};

// Looks through all descendants of the window by object name and gives null when no widget bears
// it, so a caller has to check before using the result.
QWidget* Find(const char* name)
{
    return fMidi->findChild<QWidget*>(QString::fromLatin1(name));
}

// Tries the casts in turn, since these classes share no common text accessor. A null pointer or a
// widget of another class gives an empty string, which would fail against a table row that has a
// caption.
QString TextOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<TRadioGroup*>(w))
        return group->title();
    return {};
}

TEST_F(WindowTest, StartsAsTheStoredLayoutSays)
{
    EXPECT_EQ(fMidi->windowTitle(), QStringLiteral("Patchloft"));
    EXPECT_EQ(fMidi->pos(), QPoint(696, 295));
    EXPECT_EQ(fMidi->size(), QSize(445, 355));  // the client area of the 461 x 394 frame
    EXPECT_TRUE(fMidi->windowFlags().testFlag(Qt::Window));
    // Qt fixes a window's size by making its minimum and maximum equal, so a difference between
    // the two shows that it can still be resized.
    EXPECT_NE(fMidi->minimumSize(), fMidi->maximumSize()) << "resizable";

    // Read from the live palette because the window's own colour depends on the platform style;
    // only the coloured groups have fixed values in the table.
    const QColor face = fMidi->palette().color(QPalette::Window);
    const std::vector<Control> table = {
        {"lMessage", {16, 320, 71, 13}, true, "Load Sysex file", 11, {}, true},
        {"Label1", {232, 280, 208, 16}, true, "Select MIDI connection to controller", 13, {}, true},
        {"Label2", {16, 232, 186, 13}, true, "If saving to a Behringer controller select", 11, {}, true},
        {"Label3", {8, 248, 219, 13}, true, "preset number above otherwise choose 'None'", 11, {}, true},
        {"rgSaveTo", {8, 16, 217, 209}, false, "Save To Preset", 12, QColor(167, 176, 207), true},
        {"bQuit", {296, 312, 75, 25}, false, "Quit", 11, {}, true},
        {"rgController", {8, 264, 217, 41}, false, "Controller Type", 11, QColor(192, 192, 192), false},
        {"bOpen", {136, 312, 75, 25}, false, "Open File", 11, {}, true},
        {"btnSendSysex", {212, 312, 75, 25}, false, "Send", 11, {}, true},
        {"rgMidiOut", {240, 16, 201, 257}, false, "Midi Out", 11, QColor(103, 171, 245), true},
        {"bAbout", {400, 312, 41, 25}, false, "About", 11, {}, true},
    };
    for (const Control& c : table) {
        SCOPED_TRACE(c.name);
        QWidget* w = Find(c.name);
        // An assertion rather than an expectation: the lines below dereference w, so a missing
        // control has to end the test here.
        ASSERT_NE(w, nullptr);
        if (c.sizesItself) {
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
            EXPECT_EQ(w->size(), w->sizeHint()) << "sized to its text";
        } else {
            EXPECT_EQ(w->geometry(), c.geometry);
        }
        EXPECT_EQ(TextOf(w), c.text);
        // QFontInfo describes the font really in use after matching, where QFont would only repeat
        // what was asked for.
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), c.pixelHeight);
        if (c.colour.isValid()) {
            // Without the automatic fill a child widget does not paint its palette's window
            // colour, so the right palette alone would not prove that the group is coloured.
            EXPECT_TRUE(w->autoFillBackground());
            EXPECT_EQ(w->palette().color(QPalette::Window), c.colour);
        } else {
            EXPECT_EQ(w->palette().color(QPalette::Window), face);
        }
        // Asks whether the control would show if the window did, so the answer rests on the
        // control's own hidden flag. In the table rgController is the one row that expects false.
        EXPECT_EQ(w->isVisibleTo(fMidi), c.visible);
    }
    // The controls in creation order are the window's children in that order.
    QStringList order;
    // children() lists direct children only, so the radio buttons inside the groups stay out.
    // Objects that are not widgets are dropped by the cast, and the dialog and the outcome line
    // are left out because they are not rows of the table.
    for (QObject* child : fMidi->children())
        if (qobject_cast<QWidget*>(child) != nullptr && child != fMidi->OpenDialog && child != fMidi->lOutcome)
            order << child->objectName();
    EXPECT_EQ(order, (QStringList{"lMessage", "Label1", "Label2", "Label3", "rgSaveTo", "bQuit", "rgController",
                                  "bOpen", "btnSendSysex", "rgMidiOut", "bAbout"}));

    // The outcome line lies in the empty strip under the buttons: inside the client area, over
    // no control of the layout, and empty until a Send.
    const QRect outcome = fMidi->lOutcome->geometry();
    EXPECT_TRUE(fMidi->rect().contains(outcome));
    for (const Control& c : table)
        EXPECT_FALSE(outcome.intersects(c.geometry)) << c.name;
    // The button row starts at 312 and is 25 high, so it fills 312 to 336 and 337 is the first
    // free line. With a client height of 355 that leaves 18 pixels for the outcome line.
    EXPECT_GE(outcome.top(), 312 + 25);
    EXPECT_EQ(fMidi->lOutcome->text(), QString());
}

TEST_F(WindowTest, RadioGroupsStartWithTheirItemsAndChoices)
{
    // "None" takes index 0, so from there on an item's index equals its preset number. One-digit
    // numbers carry a leading space, and the list comes to 1 + 9 + 23 = 33 items.
    QStringList presets{"None"};
    for (int i = 1; i <= 9; ++i)
        presets << QStringLiteral(" %1").arg(i);
    for (int i = 10; i <= 32; ++i)
        presets << QString::number(i);
    EXPECT_EQ(fMidi->rgSaveTo->Items(), presets);
    // 33 items in 4 columns need 9 rows, filled downwards: indices 0 to 8 make the first column
    // and index 9 starts the second. The position checks at the end of this test rely on that.
    EXPECT_EQ(fMidi->rgSaveTo->Columns(), 4);
    EXPECT_EQ(fMidi->rgSaveTo->ItemIndex(), 0);
    EXPECT_EQ(fMidi->rgController->Items(), (QStringList{"BCR-2000", "BCF-2000"}));
    EXPECT_EQ(fMidi->rgController->Columns(), 2);
    EXPECT_EQ(fMidi->rgController->ItemIndex(), 0);
    EXPECT_EQ(fMidi->rgMidiOut->Items(), (QStringList{"Synth A", "Synth B", "Synth C"}));
    EXPECT_EQ(fMidi->rgMidiOut->Columns(), 1);
    // The group's "nothing chosen" is -1, a different value from NoOutput, which is -2. The two
    // must not be compared with each other.
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), -1);
    // "None" and 1 to 8 in the first column, 9 to 17 in the second.
    EXPECT_EQ(fMidi->rgSaveTo->Button(8)->x(), fMidi->rgSaveTo->Button(0)->x());
    EXPECT_GT(fMidi->rgSaveTo->Button(9)->x(), fMidi->rgSaveTo->Button(8)->x());
    EXPECT_EQ(fMidi->rgSaveTo->Button(9)->y(), fMidi->rgSaveTo->Button(0)->y());
}

TEST_F(WindowTest, FieldsStartEmptyWithNoPortOpen)
{
    EXPECT_EQ(fMidi->OutputIndex(), NoOutput);
    EXPECT_EQ(NoOutput, -2);
    // The pointers are asserted first because Size() is called through two of them just below.
    ASSERT_NE(fMidi->Lock(), nullptr);
    ASSERT_NE(fMidi->Packet(), nullptr);
    ASSERT_NE(fMidi->SysExFile(), nullptr);
    EXPECT_EQ(fMidi->Packet()->Size(), 0);
    EXPECT_EQ(fMidi->SysExFile()->Size(), 0);
    EXPECT_EQ(fMidi->BclLine(), "");
    EXPECT_EQ(backend->OpenOutputCount(), 0);
}

// Which top control holds the focus.
QString FocusOwner()
{
    // The focus sits on an inner widget such as a single radio button, so the walk goes up through
    // the parents until it meets a direct child of the window. It gives an empty string when
    // nothing has the focus or the focus lies outside fMidi.
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
        if (w->parentWidget() == fMidi)
            return w->objectName();
    return {};
}

// Presses Tab the given number of times and notes the focus owner after each press. The receiver
// is fetched anew in each round because the press before has moved the focus.
QStringList TabRound(int steps)
{
    QStringList seen;
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << FocusOwner();
    }
    return seen;
}

TEST_F(WindowTest, TabOrderFollowsTheLayout)
{
    // Keyboard focus needs an active window. Without one focusWidget() may be null, and TabRound
    // would send its keys to nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(fMidi));
    fMidi->rgSaveTo->Button(0)->setFocus();
    ASSERT_EQ(FocusOwner(), QStringLiteral("rgSaveTo"));
    // "Controller Type" is hidden at start and no tab stop then.
    EXPECT_EQ(TabRound(6), (QStringList{"bQuit", "bOpen", "btnSendSysex", "rgMidiOut", "bAbout", "rgSaveTo"}));
    // Choosing a preset other than "None" brings rgController into the tab round, so one full
    // round now takes seven presses instead of six.
    ClickItem(fMidi->rgSaveTo, 3);
    fMidi->rgSaveTo->Button(3)->setFocus();
    EXPECT_EQ(TabRound(7),
              (QStringList{"bQuit", "rgController", "bOpen", "btnSendSysex", "rgMidiOut", "bAbout", "rgSaveTo"}));
}

// --- Choosing the output port ---------------------------------------------------------------

TEST_F(WindowTest, FirstPortOpensAndClosesNothing)
{
    ClickItem(fMidi->rgMidiOut, 1);
    EXPECT_THAT(PortsOf("open-out"), ElementsAre(1));
    EXPECT_THAT(PortsOf("close-out"), IsEmpty());
    EXPECT_EQ(fMidi->OutputIndex(), 1);
}

TEST_F(WindowTest, AnotherPortClosesThePreviousFirst)
{
    // The clicks go 0, 2, 1, so no choice follows the numeric order and the expected list cannot
    // come about by simply stepping through the ports.
    ClickItem(fMidi->rgMidiOut, 0);
    ClickItem(fMidi->rgMidiOut, 2);
    ClickItem(fMidi->rgMidiOut, 1);
    // Opens and closes are joined into one list because PortsOf looks at one kind of call at a
    // time, which would lose the order between a close and the open that follows it.
    std::vector<std::string> ops;
    for (const auto& call : backend->Calls())
        ops.push_back(call.op + " " + std::to_string(call.port));
    EXPECT_THAT(ops, ElementsAre("open-out 0", "close-out 0", "open-out 2", "close-out 2", "open-out 1"));
    EXPECT_EQ(backend->OpenOutputCount(), 1);
    EXPECT_EQ(fMidi->OutputIndex(), 1);
}

TEST_F(WindowTest, SelectedPortAgainDoesNothing)
{
    ClickItem(fMidi->rgMidiOut, 2);
    ClickItem(fMidi->rgMidiOut, 2);
    // The single recorded call is the open from the first click; closing and reopening the same
    // port would make it three.
    EXPECT_EQ(backend->Calls().size(), 1u);
    EXPECT_EQ(fMidi->OutputIndex(), 2);
}

TEST_F(WindowTest, KeyboardChoiceOpensThePort)
{
    // Port 0 is chosen first so that the Down key has an item to move from. The key then has to
    // lead to the same close and open as a click.
    ClickItem(fMidi->rgMidiOut, 0);
    fMidi->rgMidiOut->Button(0)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_THAT(PortsOf("open-out"), ElementsAre(0, 1));
    EXPECT_THAT(PortsOf("close-out"), ElementsAre(0));
    EXPECT_EQ(fMidi->OutputIndex(), 1);
}

TEST_F(WindowTest, PortThatCannotOpenShowsItsTextAndLeavesNoPort)
{
    // The failure is set up for port 1, the one clicked below, and must be in place before the
    // click because the port opens during it.
    backend->FailNext("open-out", Status::Fail("The port is held by another program"), 1);
    ModalAnswerer answers;
    ClickItem(fMidi->rgMidiOut, 1);
    ASSERT_EQ(answers.Boxes().size(), 1u);
    const SeenBox box = answers.Boxes()[0];
    EXPECT_EQ(box.title, QStringLiteral("Patchloft"));
    EXPECT_EQ(box.text, QStringLiteral("The port is held by another program."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // After a failed open the chosen item and the open port differ on purpose: the item index is 1
    // while OutputIndex is NoOutput. Code that needs the open port has to ask OutputIndex.
    EXPECT_EQ(fMidi->OutputIndex(), NoOutput);
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), 1) << "the group keeps the new item";
    EXPECT_EQ(backend->OpenOutputCount(), 0);

    // Another port then opens with no attempt to close anything.
    ClickItem(fMidi->rgMidiOut, 2);
    EXPECT_THAT(PortsOf("close-out"), IsEmpty());
    EXPECT_EQ(fMidi->OutputIndex(), 2);
}

TEST_F(WindowTest, OpenErrorsAreShownWithTheFullStopRule)
{
    const std::vector<std::pair<std::string, QString>> table = {
        {"The port is gone", "The port is gone."},
        {"No room on port 3", "No room on port 3."},
        {"Cannot reach the device (timeout)", "Cannot reach the device (timeout)"},
        {"Try again later!", "Try again later!"},
        {"Already explained.", "Already explained."},
    };
    // Each round starts with no port open. The click on item 0 opens port 0, and the click on item
    // 1 closes it and then fails to open port 1, which leaves the state the next round needs.
    for (const auto& [text, shown] : table) {
        ClickItem(fMidi->rgMidiOut, 0);  // a port open: the next click closes it first
        backend->FailNext("open-out", Status::Fail(text), 1);
        // Made anew in each round so that the box count starts from zero and the assertion can
        // expect exactly one.
        ModalAnswerer answers;
        ClickItem(fMidi->rgMidiOut, 1);
        ASSERT_EQ(answers.Boxes().size(), 1u) << text;
        EXPECT_EQ(answers.Boxes()[0].title, QStringLiteral("Patchloft"));
        EXPECT_EQ(answers.Boxes()[0].text, shown);
        EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(fMidi->OutputIndex(), NoOutput) << text;
    }
    // Each round closed port 0 before its failing open, so nothing is left open after the last
    // one.
    EXPECT_EQ(backend->OpenOutputCount(), 0);
}

TEST_F(WindowTest, PortWhoseClosingFailsStaysOpenAndNamed)
{
    ClickItem(fMidi->rgMidiOut, 0);
    // Closing comes before opening, so this failure stops the change halfway: port 0 stays the
    // open one, port 2 is not tried, and the group already shows item 2.
    backend->FailNext("close-out", Status::Fail("The port did not let go (busy)"), 0);
    ModalAnswerer answers;
    ClickItem(fMidi->rgMidiOut, 2);
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, QStringLiteral("The port did not let go (busy)")) << "no full stop after ')'";
    EXPECT_EQ(fMidi->OutputIndex(), 0);
    EXPECT_EQ(fMidi->rgMidiOut->ItemIndex(), 2);
    EXPECT_THAT(PortsOf("open-out"), ElementsAre(0)) << "the new port is not opened";
    EXPECT_EQ(backend->OpenOutputCount(), 1);
}

TEST_F(WindowTest, NoPortsGivesAnEmptyGroup)
{
    // Starts the window again with a port list of its own, here an empty one, in place of the
    // three synths the other tests see.
    Start({});
    EXPECT_EQ(fMidi->rgMidiOut->Count(), 0);
    EXPECT_EQ(fMidi->OutputIndex(), NoOutput);
}

TEST_F(WindowTest, PortNamesAreShownAsTheyAre)
{
    Start({"Drum & Bass", "Keys"});
    EXPECT_EQ(fMidi->rgMidiOut->Button(0)->text(), QStringLiteral("Drum && Bass"));  // a literal '&'
    EXPECT_EQ(fMidi->rgMidiOut->Items().size(), 2);
}

// Names that look like markup (a file's, a port's, in an error too) are read as they are
// written, wherever the window shows them.
TEST_F(WindowTest, NamesThatLookLikeMarkupAreShownAsWritten)
{
    // The names hold tags and an entity that rich text would swallow or turn into other
    // characters, so a label reading them as markup could not give back the same string.
    const std::string port = "<b>Evil</b> Out";
    Start({port});
    ClickItem(fMidi->rgMidiOut, 0);
    const std::string name = "<img src=x> &lt; <b>x.syx";
    {
        ModalAnswerer answers;
        // F0 opens a system exclusive message and F7 ends it, so these three bytes are one
        // complete message. That is why the Send below gives one sent message.
        fMidi->OpenFile(QString::fromStdString(WriteFile(name, {0xF0, 0x01, 0xF7})));
        // The label's text is read back together with its text format, because the same string
        // shows differently as plain and as rich text.
        EXPECT_EQ(apptest::ReadText(fMidi->lMessage->text(), fMidi->lMessage->textFormat()).toStdString(), name);
        QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
        EXPECT_TRUE(answers.Boxes().empty());
    }
    EXPECT_EQ(Sent().size(), 1U);
    EXPECT_EQ(apptest::ReadText(fMidi->lOutcome->toolTip()).toStdString(), "1 message sent to " + port);

    // This file is not created, so opening it fails and the path appears in the error text. The
    // full stop at the end comes from the display rule, as the message ends in a letter.
    const std::string missing = (dir / "<u>missing.syx").string();
    ModalAnswerer answers;
    fMidi->OpenFile(QString::fromStdString(missing));
    ASSERT_EQ(answers.Boxes().size(), 1U);
    EXPECT_EQ(answers.Boxes()[0].read.toStdString(), "Cannot open file " + missing + ": No such file or directory.");
}

// --- "Midi Out" with many ports -------------------------------------------------------------

std::vector<std::string> PortNames(int count)
{
    // Names count from 1 while ports and items count from 0, so item 0 is "Port 1".
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("Port " + std::to_string(i + 1));
    return names;
}

// The item's whole row within the part of the group that shows.
bool InView(TRadioGroup* group, int index)
{
    // Both rectangles are mapped into the group's coordinates, since a scrolling group holds its
    // buttons inside the scroll area's content. contains() wants the full row, so an item cut off
    // at an edge counts as not in view.
    QRadioButton* button = group->Button(index);
    const QRect row(button->mapTo(group, QPoint(0, 0)), button->size());
    const QRect shown = group->Scrolls()
                            ? QRect(group->ScrollArea()->viewport()->mapTo(group, QPoint(0, 0)),
                                    group->ScrollArea()->viewport()->size())
                            : group->rect();
    return shown.contains(row);
}

TEST_F(WindowTest, MidiOutKeepsItsLayoutWhileTheNamesFitAndScrollsBeyond)
{
    struct Case {
        int ports;
        bool scrolls;
    };
    // 18 and 19 are the two sides of the limit. With a text line of 13 pixels the usable height is
    // 257 - 13 - 1 - 5 = 238; 238 / 18 gives rows of 13, which still hold a line, while 238 / 19
    // gives 12, which do not.
    for (const Case& c : std::vector<Case>{{3, false}, {16, false}, {18, false}, {19, true}, {31, true}, {40, true}, {300, true}}) {
        SCOPED_TRACE(std::to_string(c.ports) + " ports");
        Start(PortNames(c.ports));
        TRadioGroup* group = fMidi->rgMidiOut;
        ASSERT_EQ(group->Count(), c.ports);
        EXPECT_EQ(group->geometry(), QRect(240, 16, 201, 257)) << "the group itself stays";
        EXPECT_EQ(group->Scrolls(), c.scrolls);
        // Taken from the group itself, so the row checks follow the font in use.
        const int line = group->LineHeight();
        for (int i = 0; i < c.ports; ++i) {
            QRadioButton* button = group->Button(i);
            EXPECT_GE(button->height(), line) << "item " << i << " keeps a text line";
            if (c.scrolls) {
                EXPECT_EQ(button->height(), line) << "item " << i;
            }
            if (i > 0) {
                // Compares the top of a row with the bottom edge of the one before; equal is
                // allowed, so rows may touch.
                EXPECT_GE(button->y(), group->Button(i - 1)->y() + group->Button(i - 1)->height())
                    << "item " << i << " does not overlap the one before";
            }
        }
        if (!c.scrolls) {
            // As before: the rows share the height below the caption.
            const int usable = 257 - line - 1 - 5;
            // Whole-number division: with a 13-pixel line and 3 ports the rows are 238 / 3 = 79
            // pixels high.
            EXPECT_EQ(group->Button(0)->height(), usable / c.ports);
            EXPECT_EQ(group->Button(0)->parentWidget(), group);
            for (int i = 0; i < c.ports; ++i)
                EXPECT_TRUE(InView(group, i));
            // The checks below use the scroll area, which belongs to the scrolling case only.
            continue;
        }
        // A maximum above 0 means that there is something to scroll to. At the start the view
        // stands at the top, with the first item in it and the last one out.
        EXPECT_GT(group->ScrollArea()->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(InView(group, 0));
        EXPECT_FALSE(InView(group, c.ports - 1));
    }
}

TEST_F(WindowTest, MidiOutScrollsTheChosenItemIntoView)
{
    Start(PortNames(40));
    TRadioGroup* group = fMidi->rgMidiOut;
    // By keyboard, from the first item to the last: each one chosen opens its port and shows.
    ClickItem(group, 0);
    group->Button(0)->setFocus();
    for (int i = 1; i < 40; ++i) {
        // Sent to the current focus widget, not to a fixed button, because the arrow key moves the
        // focus along with the choice.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        ASSERT_EQ(group->ItemIndex(), i);
        EXPECT_TRUE(InView(group, i)) << "item " << i;
    }
    EXPECT_EQ(fMidi->OutputIndex(), 39);
    EXPECT_FALSE(InView(group, 0));
    // One open from the click on item 0 and 39 from the Down keys.
    EXPECT_THAT(PortsOf("open-out").size(), 40u);
    // Back up again.
    for (int i = 38; i >= 30; --i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    // Nine presses, for i from 38 down to 30, lead from item 39 to item 30.
    EXPECT_EQ(group->ItemIndex(), 30);
    EXPECT_TRUE(InView(group, 30));
    // Chosen in code (no Click): shown as well.
    group->setItemIndex(2);
    EXPECT_TRUE(InView(group, 2));
    EXPECT_EQ(fMidi->OutputIndex(), 30) << "setting the index in code opens nothing";
    // The mouse on a shown item.
    ClickItem(group, 5);
    EXPECT_EQ(fMidi->OutputIndex(), 5);
    // An item that takes the focus comes into view; focusing the group itself goes to the chosen item.
    group->setItemIndex(33);
    // Giving the focus to a button scrolls to it without choosing it: the choice stays at 33 while
    // item 0 is in view. The focus request to the group below then returns to item 33.
    group->Button(0)->setFocus();
    EXPECT_TRUE(InView(group, 0));
    EXPECT_FALSE(InView(group, 33));
    group->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), group->Button(33));
    EXPECT_TRUE(InView(group, 33));
}

TEST(RadioGroup, ItemChosenBeforeTheGroupShowsIsInViewWhenItDoes)
{
    QWidget window;
    window.resize(300, 300);
    auto* group = new TRadioGroup(&window);
    group->setGeometry(0, 0, 201, 257);
    QStringList items;
    for (int i = 0; i < 60; ++i)
        items << QStringLiteral("Item %1").arg(i);
    group->setItems(items);
    // The item is chosen while the group is still hidden, so the scrolling into view has to be
    // made up for once the group is shown and laid out.
    group->setItemIndex(50);
    window.show();
    // Lets the pending show and layout events run; the checks below depend on the final layout.
    QApplication::processEvents();
    ASSERT_TRUE(group->Scrolls());
    EXPECT_TRUE(InView(group, 50));
    // Made high enough, the same items fit and the scrolling ends.
    group->setGeometry(0, 0, 201, group->LineHeight() * 62);
    // The height of 62 lines is enough for 60 items: one line goes to the caption and 6 pixels to
    // the margins, which leaves 61 lines less 6 pixels.
    EXPECT_FALSE(group->Scrolls());
    EXPECT_EQ(group->Button(50)->parentWidget(), group);
    // Qt hides a widget when it gets a new parent, so buttons moved back from the scroll area to
    // the group have to be shown again.
    EXPECT_TRUE(group->Button(50)->isVisible());
}

// --- Start-up failing, the end, Quit and the close box ---------------------------------------

std::string TextOfCode(mmsys::MMRESULT code) { return support::TextOf(code); }

TEST_F(WindowTest, FailingPortListStillGivesAWorkingWindow)
{
    // The fixture has already started a window with a working port list. It has to go first so
    // that the next Start asks for the ports with the fault in place.
    Stop();
    support::ScriptFaults({{"midiOutGetDevCapsA", mmsys::MMSYSERR_NODRIVER}});
    {
        // Set up before Start because the error box comes up while the window is starting, and a
        // modal box with nobody to answer it would block the test.
        ModalAnswerer answers;
        Start({"Synth A"});
        ASSERT_EQ(answers.Boxes().size(), 1u);
        EXPECT_EQ(answers.Boxes()[0].title, QStringLiteral("Patchloft"));
        EXPECT_EQ(answers.Boxes()[0].text.toStdString(),
                  Application->DisplayText(TextOfCode(mmsys::MMSYSERR_NODRIVER)));
    }
    // Takes the scripted fault away so that the steps below run against the normal functions.
    mmsys::SetFaultHook(nullptr);
    ASSERT_NE(fMidi, nullptr);
    EXPECT_EQ(fMidi->rgMidiOut->Count(), 0);
    EXPECT_EQ(fMidi->OutputIndex(), NoOutput);
    // The failing port list must not cut the set-up short: the lock, the file stream and the
    // packet still have to exist, as the Send below goes on to use the window.
    ASSERT_NE(fMidi->Lock(), nullptr);
    ASSERT_NE(fMidi->SysExFile(), nullptr);
    ASSERT_NE(fMidi->Packet(), nullptr);
    // Send still works: it says that an output must be selected.
    ModalAnswerer answers;
    QTest::mouseClick(fMidi->btnSendSysex, Qt::LeftButton);
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, QStringLiteral("Midi output must be selected"));
}

TEST_F(WindowTest, QuitWithAPortOpenClosesExactlyThatPortOnce)
{
    ClickItem(fMidi->rgMidiOut, 1);
    // Drops the open from the record, so what follows shows only the calls made from Quit onwards.
    backend->ClearCalls();
    // Run blocks until the loop ends, so the click is queued beforehand and delivered once the
    // loop is running.
    QTimer::singleShot(0, fMidi, [] { QTest::mouseClick(fMidi->bQuit, Qt::LeftButton); });
    Application->Run();  // returns once Quit ended the loop
    // Quit only ends the loop. The port is closed when Stop takes the window down, so the record
    // is checked before and after that call.
    EXPECT_THAT(PortsOf("close-out"), IsEmpty()) << "nothing closes before the windows go";
    Stop();
    EXPECT_THAT(PortsOf("close-out"), ElementsAre(1));
    EXPECT_EQ(backend->OpenOutputCount(), 0);
}

TEST_F(WindowTest, QuitWithNoPortClosesNothing)
{
    QTimer::singleShot(0, fMidi, [] { QTest::mouseClick(fMidi->bQuit, Qt::LeftButton); });
    Application->Run();
    Stop();
    // Looks at the full call record, so an open would be noticed here as well as a close.
    EXPECT_THAT(backend->Calls(), IsEmpty());
}

TEST_F(WindowTest, CloseBoxEndsTheProgramLikeQuit)
{
    ClickItem(fMidi->rgMidiOut, 0);
    QTimer::singleShot(0, fMidi, [] { fMidi->close(); });
    Application->Run();
    Stop();
    EXPECT_THAT(PortsOf("close-out"), ElementsAre(0));
}

TEST_F(WindowTest, ClosingFailingAtTheEndIsShownAndTheEndGoesOn)
{
    ClickItem(fMidi->rgMidiOut, 2);
    backend->FailNext("close-out", Status::Fail("The port would not close"), 2);
    ModalAnswerer answers;
    // Called directly instead of through Stop, so the box and the state right after the forms are
    // gone can be looked at.
    Application->DestroyForms();
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, QStringLiteral("The port would not close."));
    // Destroying the forms also resets the global pointers to null, even though closing the port
    // failed on the way.
    EXPECT_EQ(fMidi, nullptr);
    EXPECT_EQ(AboutBox, nullptr);
    // The port stayed open; the program would end here. The test lets it go.
    EXPECT_NE(MidiOutput()->GetHandle(2), nullptr);
    MidiOutput()->Close(2);
}

// The icon the program gives its windows: our three pictures from the resources, each drawn.
TEST(ProgramIcon, HasItsThreeSizesFromTheResources)
{
    const QIcon icon = TApplication::ProgramIcon();
    // Asks for the stored sizes themselves, because a pixmap request may be met by scaling another
    // picture.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        // Asserted because the pixel reads below need an image of at least this size.
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a transparent corner";
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << "drawn in the middle";
    }
}

TEST_F(WindowTest, AboutIsModalAndCanBeUsedAgain)
{
    for (int round = 0; round < 3; ++round) {
        bool modal = false;
        ModalAnswerer answers;
        // The handler runs while the click on bAbout is still waiting inside the modal dialog.
        // Pressing OK there is what lets that click return, so the lines after it see the closed
        // state.
        answers.Then([&modal](QWidget* w) {
            modal = w == AboutBox && AboutBox->isModal() && QApplication::activeModalWidget() == AboutBox;
            QTest::mouseClick(AboutBox->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(fMidi->bAbout, Qt::LeftButton);
        EXPECT_EQ(answers.OtherModals(), 1);
        EXPECT_TRUE(modal) << "round " << round;
        // The box is hidden rather than destroyed on OK, so the next round can show the same
        // object again.
        EXPECT_FALSE(AboutBox->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// --- The top-level error display ------------------------------------------------------------

TEST(ErrorDisplay, FullStopRule)
{
    // The last character decides: a full stop is added when its code is above that of "." (46). So
    // "-" (45) and ")" (41) get none, while "/" (47), digits and letters do. An empty message has
    // no last character and stays empty.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"Cannot open file /home/me/patch.syx", "Cannot open file /home/me/patch.syx."},  // ends in a letter
        {"TMidiOutput: Device index out of bounds! (7)", "TMidiOutput: Device index out of bounds! (7)"},
        {"Stream read error", "Stream read error."},
        {"Port 3", "Port 3."},                 // a digit
        {"Already said.", "Already said."},    // "." itself
        {"Really!", "Really!"},                // below "."
        {"a-", "a-"},                          // "-" is below "."
        {"a/", "a/."},                         // "/" is above "."
        {"", ""},                              // empty: nothing added
        {"mixed ~", "mixed ~."},
    };
    for (const auto& [message, shown] : table)
        EXPECT_EQ(TApplication::DisplayText(message), shown) << "message: " << message;
}

TEST(ErrorDisplay, EveryKindOfErrorIsShownInTheSameBox)
{
    ModalAnswerer answers;
    // Guard runs the function and turns whatever it throws into a box, so control comes back here
    // and the next line can throw again.
    Application->Guard([] { throw Exception("Stream read error"); });
    Application->Guard([] { throw std::runtime_error("plain error"); });
    Application->Guard([] { throw 42; });  // not an exception class at all
    ASSERT_EQ(answers.Boxes().size(), 3u);
    for (const SeenBox& box : answers.Boxes()) {
        EXPECT_EQ(box.title, QStringLiteral("Patchloft"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    EXPECT_EQ(answers.Boxes()[0].text, QStringLiteral("Stream read error."));
    EXPECT_EQ(answers.Boxes()[1].text, QStringLiteral("plain error."));
    // A thrown int carries no text, so a fixed message stands in, and it goes through the same
    // full stop rule.
    EXPECT_EQ(answers.Boxes()[2].text, QStringLiteral("Unknown error."));
}

// An error raised while an event is delivered ends there and is shown; the loop goes on.
class Thrower : public QObject {
protected:
    // Throws for the User type only; other events go to the base class, so the object otherwise
    // behaves like a plain QObject.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw Exception("Raised in an event");
        return QObject::event(e);
    }
};

TEST(ErrorDisplay, ErrorFromAnEventReachesTheDisplay)
{
    Thrower thrower;
    ModalAnswerer answers;
    QEvent event(QEvent::User);
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack
    // and the box has been seen by the time it returns. False is the result for an event whose
    // handler threw.
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, QStringLiteral("Raised in an event."));
}

}  // namespace

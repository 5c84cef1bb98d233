#include "RadioGroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QRadioButton>
#include <QScrollArea>
#include <qdrawutil.h>

#include <algorithm>

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), FGroup(new QButtonGroup(this)), FScroll(new QScrollArea(this)), FContent(new QWidget)
{
    // The scrolling area shows the group's own background and takes no focus of its own.
    FScroll->setObjectName(QStringLiteral("items"));
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setFocusPolicy(Qt::NoFocus);
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FScroll->viewport()->setAutoFillBackground(false);
    FContent->setAutoFillBackground(false);
    FScroll->setWidget(FContent);
    FScroll->hide();
    FGroup->setExclusive(true);
    // A tab stop of its own, so a layout can place the group in the tab order; its items
    // follow it in the focus chain and take the focus (the group hands it on to them).
    setFocusPolicy(Qt::TabFocus);
    connect(FGroup, &QButtonGroup::idToggled, this, &TRadioGroup::ButtonToggled);
}

void TRadioGroup::setItems(const QStringList& items)
{
    FItems = items;
    Rebuild();
}

void TRadioGroup::setColumns(int columns)
{
    FColumns = std::max(1, columns);
    Arrange();
}

void TRadioGroup::setItemIndex(int index)
{
    if (Count() == 0) {
        FItemIndex = index < 0 ? -1 : index;
        return;
    }
    if (index < 0 || index >= Count())
        index = -1;
    FUpdating = true;
    if (index < 0) {
        // An exclusive group keeps one button checked; let go of that for a moment.
        FGroup->setExclusive(false);
        for (QRadioButton* button : FButtons)
            button->setChecked(false);
        FGroup->setExclusive(true);
    } else {
        FButtons[index]->setChecked(true);
    }
    FUpdating = false;
    FItemIndex = index;
    FocusOnChosen();
    ScrollIntoView(Button(index));
}

void TRadioGroup::FocusOnChosen()
{
    // The focus comes into the group on the chosen item (the first one while none is).
    if (!FButtons.empty())
        setFocusProxy(FItemIndex >= 0 ? FButtons[FItemIndex] : FButtons.front());
}

QRadioButton* TRadioGroup::Button(int index) const
{
    return index >= 0 && index < Count() ? FButtons[index] : nullptr;
}

void TRadioGroup::Rebuild()
{
    FUpdating = true;
    setFocusProxy(nullptr);
    // The old items go once the event under way has been handled: the one clicked may still be in
    // its own mouse handler, whose Click() handler waited (the ports were being listed) while
    // the items were replaced.
    for (QRadioButton* button : FButtons) {
        FGroup->removeButton(button);
        button->removeEventFilter(this);
        button->hide();
        button->deleteLater();
    }
    FButtons.clear();
    const int wanted = FItemIndex;
    QWidget* holder = Scrolls() ? FContent : static_cast<QWidget*>(this);
    for (int i = 0; i < FItems.size(); ++i) {
        auto* button = new QRadioButton(FItems[i], holder);
        button->installEventFilter(this);
        FGroup->addButton(button, i);
        // In the tab order right behind the group (and the item before), wherever the group is.
        QWidget::setTabOrder(i == 0 ? static_cast<QWidget*>(this) : FButtons.back(), button);
        FButtons.push_back(button);
        button->show();
    }
    if (!FButtons.empty())
        setFocusProxy(FButtons.front());
    FUpdating = false;
    FItemIndex = -1;
    setItemIndex(wanted);
    Arrange();
}

bool TRadioGroup::Scrolls() const
{
    return FScroll->isVisibleTo(this);
}

int TRadioGroup::LineHeight() const
{
    return QFontMetrics(font()).height();
}

void TRadioGroup::Hold(QWidget* holder)
{
    if (FButtons.empty() || FButtons.front()->parentWidget() == holder)
        return;
    for (QRadioButton* button : FButtons) {
        button->setParent(holder);
        button->show();
    }
    QWidget* before = this;
    for (QRadioButton* button : FButtons) {
        QWidget::setTabOrder(before, button);
        before = button;
    }
}

// The caption takes one text line at the top; below it the items share the space in equal
// columns and rows, the rows centred in what is left over. Rows lower than a text line would
// overlap their texts: then the rows are a text line high and scroll.
void TRadioGroup::Arrange()
{
    const int count = Count();
    if (count == 0) {
        FScroll->hide();
        return;
    }
    const int perColumn = (count + FColumns - 1) / FColumns;
    const int captionHeight = QFontMetrics(font()).height() + 1;
    const int usable = std::max(0, height() - captionHeight - 5);
    if (usable / perColumn >= LineHeight()) {
        Hold(this);
        FScroll->hide();
        const int rowHeight = usable / perColumn;
        const int top = captionHeight + (usable % perColumn) / 2;
        const int columnWidth = std::max(1, (width() - 10) / FColumns);
        for (int i = 0; i < count; ++i) {
            const int column = i / perColumn;
            const int row = i % perColumn;
            FButtons[i]->setGeometry(8 + column * columnWidth, top + row * rowHeight, columnWidth, rowHeight);
        }
        return;
    }
    Hold(FContent);
    // The area shows whole rows, so that items scrolled into view are never cut.
    const int rowHeight = LineHeight();
    const int rows = std::max(1, (height() - captionHeight - 3) / rowHeight);
    FScroll->setGeometry(2, captionHeight, std::max(1, width() - 4), rows * rowHeight);
    FScroll->show();
    const int barWidth = FScroll->verticalScrollBar()->sizeHint().width();
    const int contentWidth = std::max(1, FScroll->width() - barWidth);
    const int columnWidth = std::max(1, (contentWidth - 6) / FColumns);
    FContent->resize(contentWidth, perColumn * rowHeight);
    for (int i = 0; i < count; ++i) {
        const int column = i / perColumn;
        const int row = i % perColumn;
        FButtons[i]->setGeometry(6 + column * columnWidth, row * rowHeight, columnWidth, rowHeight);
    }
    ScrollIntoView(Button(FItemIndex));
}

void TRadioGroup::ScrollIntoView(QRadioButton* button)
{
    if (button == nullptr || !Scrolls())
        return;
    // From the geometry alone (the area of a hidden window learns its size late); the area
    // has no frame and no horizontal bar, so it shows its own height of the items.
    const int view = FScroll->height();
    QScrollBar* bar = FScroll->verticalScrollBar();
    bar->setRange(0, std::max(0, FContent->height() - view));
    bar->setPageStep(view);
    bar->setSingleStep(LineHeight());
    if (button->y() < bar->value())
        bar->setValue(button->y());
    else if (button->y() + button->height() > bar->value() + view)
        bar->setValue(button->y() + button->height() - view);
}

bool TRadioGroup::eventFilter(QObject* watched, QEvent* event)
{
    // An item that takes the focus is brought into view.
    if (event->type() == QEvent::FocusIn)
        ScrollIntoView(qobject_cast<QRadioButton*>(watched));
    return QGroupBox::eventFilter(watched, event);
}

void TRadioGroup::ButtonToggled(int id, bool checked)
{
    if (!checked)
        return;
    FItemIndex = id;
    FocusOnChosen();
    ScrollIntoView(Button(id));
    if (!FUpdating)
        emit Click();
}

// An etched frame from the middle of the caption line down, the caption on it at the left.
void TRadioGroup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics metrics(font());
    const int middle = metrics.height() / 2;
    qDrawShadeRect(&p, QRect(0, middle, width(), height() - middle), palette(), true, 1, 0);
    const QString caption = title();
    if (caption.isEmpty())
        return;
    const QRect captionRect(8, 0, metrics.horizontalAdvance(caption) + 4, metrics.height());
    p.fillRect(captionRect, palette().color(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
    p.drawText(captionRect, Qt::AlignCenter | Qt::TextShowMnemonic, caption);
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    Arrange();
}

void TRadioGroup::changeEvent(QEvent* event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        Arrange();
}

// TRadioGroup: a captioned group of radio buttons, one of which (or none) is selected.
// Items are laid out column by column, top to bottom: n items in k columns put
// ceil(n / k) items in each column. While the rows are at least a text line high they share the
// group's height; with more items the rows keep the text's height and the items scroll, the
// chosen (or focused) one always scrolled into view. Click() is raised only when the user (by mouse or
// keyboard) selects an item other than the selected one, and ItemIndex() already names
// the new item then. Setting ItemIndex or Items in code raises nothing.
// Usable from Qt Designer layouts as a promoted QGroupBox with the properties below.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <QVector>

class QButtonGroup;
class QRadioButton;
class QScrollArea;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
    Q_PROPERTY(int Columns READ Columns WRITE setColumns)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList Items() const { return FItems; }
    // Replaces the items; the selected index stays when the new items have it, else none is
    // selected. (A layout may set ItemIndex before Items: the index waits for the items.) Also
    // from a handler of Click(): the old buttons go once the event under way has been handled.
    void setItems(const QStringList& items);
    int Columns() const { return FColumns; }
    // At least 1.
    void setColumns(int columns);
    // 0-based index of the selected item, -1 for none.
    int ItemIndex() const { return FItemIndex; }
    // Selects item `index`; -1 (or any index outside the items) selects none. Raises no Click.
    // Before any item exists, the index is kept for the items that come.
    void setItemIndex(int index);

    // The button of item `index` (null outside 0 .. count-1).
    QRadioButton* Button(int index) const;
    int Count() const { return static_cast<int>(FButtons.size()); }
    // True while the items do not fit and scroll.
    bool Scrolls() const;
    // The scrolling area (shown only while the items scroll).
    QScrollArea* ScrollArea() const { return FScroll; }
    // The least height of a row: one line of the group's text.
    int LineHeight() const;

signals:
    // The user selected another item.
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Rebuild();
    void Arrange();
    void ButtonToggled(int id, bool checked);
    // Puts the buttons into `holder` (the group itself or the scrolled content), keeping their order.
    void Hold(QWidget* holder);
    void ScrollIntoView(QRadioButton* button);
    void FocusOnChosen();

    QStringList FItems;
    int FColumns = 1;
    int FItemIndex = -1;
    bool FUpdating = false;
    QButtonGroup* FGroup;
    QVector<QRadioButton*> FButtons;
    QScrollArea* FScroll;
    QWidget* FContent;
};

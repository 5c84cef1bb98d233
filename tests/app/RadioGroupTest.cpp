// TRadioGroup: items column by column, ItemIndex, and Click only when the user changes the selection.
#include "AppTestSupport.h"

#include <QSignalSpy>
#include <QWidget>

using apptest::ClickItem;

namespace {

QStringList Numbered(int n)
{
    QStringList items;
    for (int i = 0; i < n; ++i)
        items << QStringLiteral("Item %1").arg(i);
    return items;
}

struct Layout {
    int items;
    int columns;
    int perColumn;  // ceil(items / columns)
};

class RadioGroupLayout : public testing::TestWithParam<Layout> {};

// Item i sits in column i / perColumn and row i % perColumn: the same x for one column,
// columns left to right, rows top to bottom, all inside the group below its caption.
TEST_P(RadioGroupLayout, ColumnByColumnTopToBottom)
{
    const Layout layout = GetParam();
    QWidget window;
    TRadioGroup group(&window);
    group.setTitle(QStringLiteral("Group"));
    group.setGeometry(0, 0, 217, 209);
    group.setColumns(layout.columns);
    group.setItems(Numbered(layout.items));
    ASSERT_EQ(group.Count(), layout.items);

    std::map<int, int> columnX;
    std::map<int, int> rowY;
    for (int i = 0; i < layout.items; ++i) {
        const QRect r = group.Button(i)->geometry();
        const int column = i / layout.perColumn;
        const int row = i % layout.perColumn;
        EXPECT_EQ(group.Button(i)->text(), QStringLiteral("Item %1").arg(i));
        if (columnX.count(column)) {
            EXPECT_EQ(r.x(), columnX[column]) << "item " << i;
        }
        columnX[column] = r.x();
        if (rowY.count(row)) {
            EXPECT_EQ(r.y(), rowY[row]) << "item " << i;
        }
        rowY[row] = r.y();
        EXPECT_TRUE(group.rect().contains(r)) << "item " << i;
        EXPECT_GT(r.y(), group.fontMetrics().height() / 2) << "item " << i << " under the caption";
    }
    for (auto it = std::next(columnX.begin()); it != columnX.end(); ++it)
        EXPECT_GT(it->second, std::prev(it)->second);
    for (auto it = std::next(rowY.begin()); it != rowY.end(); ++it)
        EXPECT_GT(it->second, std::prev(it)->second);
    EXPECT_EQ(static_cast<int>(rowY.size()), std::min(layout.items, layout.perColumn));
}

INSTANTIATE_TEST_SUITE_P(Table, RadioGroupLayout,
                         testing::Values(Layout{33, 4, 9},  // Save To Preset: None..8, 9..17, 18..26, 27..32
                                         Layout{2, 2, 1},   // Controller Type
                                         Layout{3, 1, 3},   // Midi Out with three ports
                                         Layout{5, 3, 2}, Layout{7, 2, 4}, Layout{1, 4, 1}, Layout{12, 4, 3}),
                         [](const testing::TestParamInfo<Layout>& p) {
                             return std::to_string(p.param.items) + "in" + std::to_string(p.param.columns);
                         });

class RadioGroupTest : public testing::Test {
protected:
    void SetUp() override
    {
        window.resize(300, 300);
        group = new TRadioGroup(&window);
        group->setGeometry(0, 0, 217, 209);
        group->setColumns(4);
        group->setItems(Numbered(10));
        window.show();
        QApplication::setActiveWindow(&window);
        spy = std::make_unique<QSignalSpy>(group, &TRadioGroup::Click);
        group->connect(group, &TRadioGroup::Click, [this] { seen.push_back(group->ItemIndex()); });
    }

    QWidget window;
    TRadioGroup* group = nullptr;
    std::unique_ptr<QSignalSpy> spy;
    std::vector<int> seen;  // ItemIndex as each Click saw it
};

TEST_F(RadioGroupTest, StartsWithNoneSelected)
{
    EXPECT_EQ(group->ItemIndex(), -1);
    for (int i = 0; i < group->Count(); ++i)
        EXPECT_FALSE(group->Button(i)->isChecked());
}

TEST_F(RadioGroupTest, MouseClickOnAnotherItemClicksWithTheNewIndex)
{
    ClickItem(group, 3);
    ClickItem(group, 7);
    EXPECT_EQ(seen, (std::vector<int>{3, 7}));
    EXPECT_EQ(group->ItemIndex(), 7);
}

TEST_F(RadioGroupTest, MouseClickOnTheSelectedItemRaisesNothing)
{
    ClickItem(group, 2);
    ClickItem(group, 2);
    ClickItem(group, 2);
    EXPECT_EQ(seen, (std::vector<int>{2}));
}

TEST_F(RadioGroupTest, ArrowKeysSelectTheNextItemAndClick)
{
    ClickItem(group, 4);
    group->Button(4)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(group->ItemIndex(), 5);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(group->ItemIndex(), 4);
    EXPECT_EQ(seen, (std::vector<int>{4, 5, 4}));
}

TEST_F(RadioGroupTest, SpaceOnTheSelectedItemRaisesNothing)
{
    ClickItem(group, 1);
    group->Button(1)->setFocus();
    QTest::keyClick(group->Button(1), Qt::Key_Space);
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

TEST_F(RadioGroupTest, SettingItemIndexInCodeRaisesNothing)
{
    group->setItemIndex(6);
    EXPECT_EQ(group->ItemIndex(), 6);
    EXPECT_TRUE(group->Button(6)->isChecked());
    group->setItemIndex(-1);
    EXPECT_EQ(group->ItemIndex(), -1);
    for (int i = 0; i < group->Count(); ++i)
        EXPECT_FALSE(group->Button(i)->isChecked());
    group->setItemIndex(99);  // outside the items: none
    EXPECT_EQ(group->ItemIndex(), -1);
    EXPECT_EQ(spy->count(), 0);
    // After none was set in code, a click selects again.
    ClickItem(group, 0);
    EXPECT_EQ(seen, (std::vector<int>{0}));
}

TEST_F(RadioGroupTest, ReplacingItemsKeepsAnIndexTheyHave)
{
    group->setItemIndex(8);
    group->setItems(Numbered(4));
    EXPECT_EQ(group->ItemIndex(), -1);
    group->setItemIndex(2);
    group->setItems(Numbered(5));
    EXPECT_EQ(group->ItemIndex(), 2);
    EXPECT_TRUE(group->Button(2)->isChecked());
    EXPECT_EQ(spy->count(), 0);
}

// A Click handler that replaces the items (the ports listed again while it waited), by mouse
// and by keyboard: the button still handling its event lives on until it is done, and the new
// items are what the group shows.
TEST_F(RadioGroupTest, ItemsReplacedFromAClickHandler)
{
    group->connect(group, &TRadioGroup::Click, [this] {
        if (group->Count() == 10)
            group->setItems(Numbered(3));
    });
    ClickItem(group, 5);
    EXPECT_EQ(group->Count(), 3);
    EXPECT_EQ(group->ItemIndex(), -1);
    ClickItem(group, 1);
    group->setItems(Numbered(10));
    group->Button(1)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(group->Count(), 3);
    EXPECT_EQ(group->ItemIndex(), 2);
    QTest::qWait(10);  // the old buttons go
    EXPECT_EQ(group->findChildren<QRadioButton*>().size(), 3);
    EXPECT_EQ(seen, (std::vector<int>{5, 1, 2}));
}

TEST(RadioGroup, IndexSetBeforeItemsWaitsForThem)
{
    TRadioGroup group;
    group.setItemIndex(1);
    group.setItems(Numbered(3));
    EXPECT_EQ(group.ItemIndex(), 1);
    EXPECT_TRUE(group.Button(1)->isChecked());
}

}  // namespace

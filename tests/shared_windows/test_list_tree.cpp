/*
 * Tests for the shared ListView and TreeView widgets. Items and nodes are found by string keys
 * compared without regard to case. Item numbers start at 1. Each test records the signals it
 * receives in a string list, which shows their order and shows that program setters raise none
 * while the User* calls that act as input do. ListView tests share a fixture that builds a shown
 * list with two columns.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>

#include "shared_windows/icon_set.h"
#include "shared_windows/list_view.h"
#include "shared_windows/tree_view.h"
#include "tests/mainwindow/test_app.h"

using shared_windows::ListView;
using shared_windows::TreeView;

namespace {

// Each test gets a list with a 266-pixel "File name" column and a right-aligned 73-pixel "Size"
// column, already shown.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.AddColumn("File name", 266);
    list.AddColumn("Size", 73, Qt::AlignRight);
    list.show();
  }
  // Every item gets the "Directory" icon, and column 1 is set only when a size is given, so items
  // without one keep an empty sub-item.
  void Add(const QString& key, const QString& text, const QString& size = QString()) {
    ASSERT_TRUE(list.AddItem(key, text, "Directory"));
    if (!size.isEmpty()) list.SetSubItem(key, 1, size);
  }
  // Members are built in declaration order, so keeping this above list is what gives the
  // application its head start over the widget.
  QApplication& app_ = TestApp();   // before any widget
  ListView list;
};

}  // namespace

// A duplicate or empty key is rejected. KeyAt runs from 1 to ItemCount and gives "" outside that
// range, and NumberOf gives 0 for an unknown key.
TEST_F(ListViewTest, ItemsByKeyAndNumber) {
  Add("D..", "..");
  Add("D3", "Films");
  Add("i5", "news.rec", "1.00 GB");
  EXPECT_FALSE(list.AddItem("D3", "again"));
  EXPECT_FALSE(list.AddItem("", "no key"));
  EXPECT_EQ(list.ItemCount(), 3);
  EXPECT_EQ(list.Keys(), QStringList({"D..", "D3", "i5"}));
  EXPECT_EQ(list.KeyAt(1), "D..");
  EXPECT_EQ(list.KeyAt(3), "i5");
  EXPECT_EQ(list.KeyAt(4), "");
  EXPECT_EQ(list.KeyAt(0), "");
  EXPECT_EQ(list.NumberOf("i5"), 3);
  EXPECT_EQ(list.NumberOf("I5"), 3);   // keys compare without case
  EXPECT_EQ(list.NumberOf("i6"), 0);
  EXPECT_EQ(list.SubItem("i5", 1), "1.00 GB");
  EXPECT_EQ(list.SubItem("i5", 2), "");  // no such column
  EXPECT_EQ(list.IconKey("D3"), "Directory");
  EXPECT_TRUE(list.RemoveItem("D3"));
  EXPECT_EQ(list.Keys(), QStringList({"D..", "i5"}));
  list.Clear();
  EXPECT_EQ(list.ItemCount(), 0);
  EXPECT_TRUE(list.AddItem("D3", "Films"));   // the key is free again
}

// SetChecked, SetBold and SetSelectedKey change state silently. UserSetChecked emits ItemCheck
// only when the mark actually changes.
TEST_F(ListViewTest, ProgramChangesRaiseNoEventsUserChecksDo) {
  Add("D..", "..");
  Add("i5", "news.rec");
  QStringList events;
  QObject::connect(&list, &ListView::ItemCheck, [&](const QString& key, bool checked) {
    events.append(key + (checked ? "+" : "-"));
    // The ".." item refuses the check mark, as the pane does.
    if (key == "D.." && checked) list.SetChecked(key, false);
  });
  list.SetChecked("i5", true);
  list.SetBold("i5", true);
  list.SetSelectedKey("i5");
  EXPECT_TRUE(events.isEmpty());
  EXPECT_TRUE(list.Checked("i5"));
  EXPECT_TRUE(list.Bold("i5"));
  EXPECT_EQ(list.SelectedKey(), "i5");

  list.UserSetChecked("i5", false);
  list.UserSetChecked("i5", false);   // no change, no event
  // This emits "D..+", and the handler's SetChecked undoes it without adding a "D..-".
  list.UserSetChecked("D..", true);
  EXPECT_EQ(events, QStringList({"i5-", "D..+"}));
  EXPECT_FALSE(list.Checked("D.."));
  // The refused check does not come back as an event of its own later.
  list.UserSetChecked("D..", true);
  EXPECT_EQ(events.size(), 3);
}

// A click emits MouseDown, then ItemClick with the selection already moved, then Click. A
// double-click does the same with the left button and then adds DblClick.
TEST_F(ListViewTest, UserClickRaisesMouseDownItemClickClickInOrder) {
  Add("D3", "Films");
  Add("i5", "news.rec");
  QStringList events;
  QObject::connect(&list, &ListView::MouseDown,
                   [&](Qt::MouseButton button, Qt::KeyboardModifiers, QPoint) {
                     events.append(button == Qt::RightButton ? "down-right" : "down-left");
                   });
  QObject::connect(&list, &ListView::ItemClick, [&](const QString& key) {
    events.append("item " + key + " selected " + list.SelectedKey());
  });
  QObject::connect(&list, &ListView::Click, [&] { events.append("click"); });
  QObject::connect(&list, &ListView::DblClick, [&] { events.append("dbl"); });
  list.UserClickItem("i5", Qt::RightButton);
  list.UserDoubleClickItem("D3");
  EXPECT_EQ(events, QStringList({"down-right", "item i5 selected i5", "click", "down-left",
                                 "item D3 selected D3", "click", "dbl"}));
}

// Sorting ignores case and keeps the current order of equal values. Ascending by name gives
// Alpha(i2), alpha(i3), beta, Gamma. Descending by size gives 3, 2, then the two 1s in their prior
// order, i2 before i4.
TEST_F(ListViewTest, SortIsStableAndIgnoresCase) {
  Add("i1", "beta", "2");
  Add("i2", "Alpha", "1");
  Add("i3", "alpha", "3");
  Add("i4", "Gamma", "1");
  list.SortByColumn(0, Qt::AscendingOrder);
  EXPECT_EQ(list.Keys(), QStringList({"i2", "i3", "i1", "i4"}));
  list.SortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(list.Keys(), QStringList({"i3", "i1", "i2", "i4"}));
  // Sorting through a temporary column, then dropping it.
  const int temp = list.AddColumn(QString(), 0);
  EXPECT_EQ(temp, 2);
  for (const QString& key : list.Keys()) list.SetSubItem(key, temp, "C" + list.Text(key).toLower());
  list.SetSubItem("i4", temp, "Agamma");
  // The order before this sort is i3, i1, i2, i4, with values Calpha, Cbeta, Calpha, Agamma.
  // Ascending gives Agamma(i4), Calpha(i3), Calpha(i2), Cbeta(i1), with i3 kept before i2.
  list.SortByColumn(temp, Qt::AscendingOrder);
  // Removing the helper column keeps the sorted order, and both the wrapper's count and Qt's count
  // drop back to 2.
  list.RemoveLastColumn();
  EXPECT_EQ(list.ColumnCount(), 2);
  EXPECT_EQ(list.columnCount(), 2);
  EXPECT_EQ(list.Keys(), QStringList({"i4", "i3", "i2", "i1"}));
}

// With auto-sort on column 1, items are placed by their text, so these date strings sort as text.
// i3 starts with an empty column 1 and moves into place when SetSubItem fills it. Once auto-sort
// is off, a new item goes to the end.
TEST_F(ListViewTest, AutoSortPlacesNewItems) {
  list.SetAutoSort(true, 1, Qt::AscendingOrder);
  Add("i1", "a", "2024-01-02 10:00");
  Add("i2", "b", "2023-12-31 23:59");
  Add("i3", "c");
  list.SetSubItem("i3", 1, "2024-01-01 00:00");
  EXPECT_EQ(list.Keys(), QStringList({"i2", "i3", "i1"}));
  list.SetAutoSort(false);
  Add("i4", "d", "2000-01-01 00:00");
  EXPECT_EQ(list.KeyAt(4), "i4");
}

// A registered icon key shows a picture in the header. An unregistered key is kept but shows none.
// A click on header section 1 arrives as ColumnClick(1).
TEST_F(ListViewTest, ColumnsAndHeaderIcons) {
  QPixmap green(16, 16);
  green.fill(Qt::green);
  shared_windows::RegisterIcon("SortAsc", QIcon(green));
  EXPECT_EQ(list.ColumnCaption(1), "Size");
  EXPECT_EQ(list.ColumnAlignment(1), Qt::AlignRight);
  EXPECT_EQ(list.header()->sectionSize(0), 266);
  list.SetColumnIcon(0, "SortAsc");
  EXPECT_EQ(list.ColumnIconKey(0), "SortAsc");
  EXPECT_FALSE(list.headerItem()->icon(0).isNull());
  list.SetColumnIcon(0, "SortEmpty");   // not registered: key kept, no picture
  EXPECT_EQ(list.ColumnIconKey(0), "SortEmpty");
  EXPECT_TRUE(list.headerItem()->icon(0).isNull());
  int clicked = -1;
  QObject::connect(&list, &ListView::ColumnClick, [&](int column) { clicked = column; });
  emit list.header()->sectionClicked(1);
  EXPECT_EQ(clicked, 1);
}

// BeforeLabelEdit can stop an edit from starting. FinishLabelEdit returns true whenever an edit
// was open, even if AfterLabelEdit refuses and the old text stays. CancelLabelEdit asks neither
// handler, and a Finish after it returns false. The "after i5 " entry ends in a space because the
// new text was empty.
TEST_F(ListViewTest, LabelEditAskedBeforeAndAfter) {
  Add("D..", "..");
  Add("i5", "news.rec");
  QStringList events;
  bool refuseAfter = false;
  QObject::connect(&list, &ListView::BeforeLabelEdit, [&](const QString& key, bool* cancel) {
    events.append("before " + key);
    if (key == "D..") *cancel = true;
  });
  QObject::connect(&list, &ListView::AfterLabelEdit,
                   [&](const QString& key, const QString& text, bool* cancel) {
                     events.append("after " + key + " " + text);
                     if (text.isEmpty() || refuseAfter) *cancel = true;
                   });
  EXPECT_FALSE(list.StartLabelEdit("D.."));
  EXPECT_FALSE(list.Editing());

  ASSERT_TRUE(list.StartLabelEdit("i5"));
  EXPECT_EQ(list.EditingKey(), "i5");
  EXPECT_TRUE(list.FinishLabelEdit(""));      // refused: the old text stays
  EXPECT_FALSE(list.Editing());
  EXPECT_EQ(list.Text("i5"), "news.rec");

  ASSERT_TRUE(list.StartLabelEdit("i5"));
  EXPECT_TRUE(list.FinishLabelEdit("old news.rec"));
  EXPECT_EQ(list.Text("i5"), "old news.rec");

  ASSERT_TRUE(list.StartLabelEdit("i5"));
  list.CancelLabelEdit();                      // Escape: nothing asked, nothing changed
  EXPECT_FALSE(list.Editing());
  EXPECT_FALSE(list.FinishLabelEdit("x"));
  EXPECT_EQ(list.Text("i5"), "old news.rec");
  EXPECT_EQ(events, QStringList({"before D..", "before i5", "after i5 ", "before i5",
                                 "after i5 old news.rec", "before i5"}));
}

// The handler clears the list and adds a new "i5" while the edit is finishing, so FinishLabelEdit
// must not rely on the item it started with; the rebuilt item keeps the edited text.
TEST_F(ListViewTest, HandlerRebuildingTheListDuringTheEditIsSafe) {
  Add("i5", "news.rec");
  QObject::connect(&list, &ListView::AfterLabelEdit,
                   [&](const QString&, const QString& text, bool*) {
                     list.Clear();
                     list.AddItem("i5", text);
                   });
  ASSERT_TRUE(list.StartLabelEdit("i5"));
  EXPECT_TRUE(list.FinishLabelEdit("renamed.rec"));
  EXPECT_EQ(list.Text("i5"), "renamed.rec");
  EXPECT_FALSE(list.Editing());
}

// AddNode fails for a missing parent or a duplicate key. Keys lists nodes depth-first in insertion
// order, so Sub comes before ProgramFiles. SelectedIconKey falls back to the normal icon when no
// selected icon was given.
TEST(TreeViewTest, NodesKeysAndEvents) {
  TestApp();
  TreeView tree;
  ASSERT_TRUE(tree.AddNode("", "\\", "Topfield", "Topfield"));
  ASSERT_TRUE(tree.AddNode("\\", "\\DataFiles\\", "DataFiles", "ExplorerClosed", "ExplorerOpen"));
  ASSERT_TRUE(tree.AddNode("\\", "\\ProgramFiles\\", "ProgramFiles", "ExplorerClosed", "ExplorerOpen"));
  ASSERT_TRUE(tree.AddNode("\\DataFiles\\", "\\DataFiles\\Sub\\", "Sub", "ExplorerClosed"));
  EXPECT_FALSE(tree.AddNode("\\Missing\\", "\\Missing\\X\\", "X"));
  EXPECT_FALSE(tree.AddNode("", "\\", "again"));
  EXPECT_EQ(tree.Keys(), QStringList({"\\", "\\DataFiles\\", "\\DataFiles\\Sub\\",
                                      "\\ProgramFiles\\"}));
  EXPECT_EQ(tree.ParentKey("\\DataFiles\\Sub\\"), "\\DataFiles\\");
  EXPECT_EQ(tree.ChildKeys("\\"), QStringList({"\\DataFiles\\", "\\ProgramFiles\\"}));
  EXPECT_TRUE(tree.Contains("\\datafiles\\"));
  EXPECT_EQ(tree.SelectedIconKey("\\DataFiles\\"), "ExplorerOpen");
  EXPECT_EQ(tree.SelectedIconKey("\\DataFiles\\Sub\\"), "ExplorerClosed");

  QStringList events;
  QObject::connect(&tree, &TreeView::NodeClick, [&](const QString& key) { events.append("click " + key); });
  QObject::connect(&tree, &TreeView::Expand, [&](const QString& key) { events.append("expand " + key); });
  // SetSelectedKey raises no NodeClick, and SetExpanded emits Expand only when the state changes.
  // UserClickNode both selects the node and emits NodeClick.
  tree.SetSelectedKey("\\ProgramFiles\\");
  EXPECT_EQ(tree.SelectedKey(), "\\ProgramFiles\\");
  tree.SetExpanded("\\DataFiles\\", true);
  tree.SetExpanded("\\DataFiles\\", true);     // already expanded: once only
  tree.UserClickNode("\\DataFiles\\Sub\\");
  EXPECT_EQ(events, QStringList({"expand \\DataFiles\\", "click \\DataFiles\\Sub\\"}));
  EXPECT_EQ(tree.SelectedKey(), "\\DataFiles\\Sub\\");
  tree.SetTag("\\DataFiles\\", "*");
  EXPECT_EQ(tree.Tag("\\DataFiles\\"), "*");
  tree.Clear();
  EXPECT_EQ(tree.NodeCount(), 0);
  EXPECT_TRUE(tree.Keys().isEmpty());
}

/*
 * TreeView turns a QTreeWidget into a tree addressed by string keys. The nodes_ hash maps each key
 * to its item, and each item carries its key, both icon keys and a tag in item-data roles, so a
 * key can be turned into an item and back. Changes made through the methods run under
 * QSignalBlocker, so Qt's own signals stay quiet. Only user input, SetExpanded and UserClickNode
 * emit NodeClick, Expand or MouseDown. Each item shows its selected icon while it is the current
 * item and its normal icon otherwise, and the icon is swapped whenever the current item changes.
 */
#include "shared_windows/tree_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>

#include "shared_windows/icon_set.h"

namespace shared_windows {

namespace {
// KeyOf reads the key back from this role, which links an item to its entry in nodes_.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kIconKeyRole = Qt::UserRole + 1;
constexpr int kSelectedIconKeyRole = Qt::UserRole + 2;
constexpr int kTagRole = Qt::UserRole + 3;
}  // namespace

TreeView::TreeView(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // 200 twips at 15 per pixel, with integer division, gives 13 pixels.
  setIndentation(200 / 15);
  header()->setStretchLastSection(true);
  // This signal fires for user expansion; SetExpanded blocks it and emits Expand itself.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    emit Expand(KeyOf(item));
  });
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    if (item) emit NodeClick(KeyOf(item));
  });
  // The node that lost the selection goes back to its normal icon, and the newly current node
  // takes its selected icon.
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
            if (previous) UpdateIcon(previous);
            if (current) UpdateIcon(current);
          });
}

// Example: a stored key "C:\Data\" is found for "c:\data\" by the second, linear pass. If several
// keys differ only in case, hash order decides which one matches. An empty key returns null, so
// AddNode treats an empty parentKey as a request for a root node.
QTreeWidgetItem* TreeView::Find(const QString& key) const {
  if (key.isEmpty()) return nullptr;
  auto it = nodes_.constFind(key);
  if (it != nodes_.constEnd()) return it.value();
  for (auto i = nodes_.constBegin(); i != nodes_.constEnd(); ++i)
    if (i.key().compare(key, Qt::CaseInsensitive) == 0) return i.value();
  return nullptr;
}

QString TreeView::KeyOf(const QTreeWidgetItem* item) const {
  return item ? item->data(0, kKeyRole).toString() : QString();
}

// Signals are blocked so that removing every item raises no currentItemChanged. nodes_ is emptied
// at the same time so that it holds no pointers to deleted items.
void TreeView::Clear() {
  QSignalBlocker block(this);
  clear();
  nodes_.clear();
}

bool TreeView::AddNode(const QString& parentKey, const QString& key, const QString& text,
                       const QString& iconKey, const QString& selectedIconKey) {
  // The duplicate test is case-sensitive, while the parent lookup through Find also matches keys
  // that differ only in case.
  if (key.isEmpty() || nodes_.contains(key)) return false;
  QTreeWidgetItem* parent = nullptr;
  if (!parentKey.isEmpty()) {
    parent = Find(parentKey);
    if (!parent) return false;
  }
  QSignalBlocker block(this);
  auto* item = new QTreeWidgetItem();
  item->setText(0, text);
  item->setData(0, kKeyRole, key);
  item->setData(0, kIconKeyRole, iconKey);
  // With no selected icon given, the node keeps the same icon when it is selected.
  item->setData(0, kSelectedIconKeyRole, selectedIconKey.isEmpty() ? iconKey : selectedIconKey);
  item->setIcon(0, IconFor(iconKey));
  if (parent)
    parent->addChild(item);
  else
    addTopLevelItem(item);
  nodes_.insert(key, item);
  return true;
}

// Depth-first walk using a stack. Pushing siblings in reverse makes the first child pop first. For
// roots A and B, where A has a child A1, the result is A, A1, B.
QStringList TreeView::Keys() const {
  QStringList keys;
  keys.reserve(NodeCount());
  std::vector<const QTreeWidgetItem*> stack;
  for (int i = topLevelItemCount() - 1; i >= 0; --i) stack.push_back(topLevelItem(i));
  while (!stack.empty()) {
    const QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    keys.append(KeyOf(item));
    for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
  }
  return keys;
}

// A root node has no parent item, so KeyOf(nullptr) returns an empty string. An unknown key also
// returns an empty string.
QString TreeView::ParentKey(const QString& key) const {
  QTreeWidgetItem* item = Find(key);
  return item ? KeyOf(item->parent()) : QString();
}

QStringList TreeView::ChildKeys(const QString& key) const {
  QStringList keys;
  if (QTreeWidgetItem* item = Find(key))
    for (int i = 0; i < item->childCount(); ++i) keys.append(KeyOf(item->child(i)));
  return keys;
}

QString TreeView::Text(const QString& key) const {
  QTreeWidgetItem* item = Find(key);
  return item ? item->text(0) : QString();
}

void TreeView::SetText(const QString& key, const QString& text) {
  if (QTreeWidgetItem* item = Find(key)) {
    QSignalBlocker block(this);
    item->setText(0, text);
  }
}

QString TreeView::IconKey(const QString& key) const {
  QTreeWidgetItem* item = Find(key);
  return item ? item->data(0, kIconKeyRole).toString() : QString();
}

QString TreeView::SelectedIconKey(const QString& key) const {
  QTreeWidgetItem* item = Find(key);
  return item ? item->data(0, kSelectedIconKeyRole).toString() : QString();
}

QString TreeView::Tag(const QString& key) const {
  QTreeWidgetItem* item = Find(key);
  return item ? item->data(0, kTagRole).toString() : QString();
}

void TreeView::SetTag(const QString& key, const QString& tag) {
  if (QTreeWidgetItem* item = Find(key)) {
    QSignalBlocker block(this);
    item->setData(0, kTagRole, tag);
  }
}

// Qt's itemExpanded is blocked here. Expand is emitted by hand only when a collapsed node becomes
// expanded; collapsing, or expanding an open node, emits nothing.
void TreeView::SetExpanded(const QString& key, bool expanded) {
  QTreeWidgetItem* item = Find(key);
  if (!item) return;
  const bool wasExpanded = item->isExpanded();
  {
    QSignalBlocker block(this);
    item->setExpanded(expanded);
  }
  if (expanded && !wasExpanded) emit Expand(KeyOf(item));
}

bool TreeView::Expanded(const QString& key) const {
  QTreeWidgetItem* item = Find(key);
  return item && item->isExpanded();
}

QString TreeView::SelectedKey() const { return KeyOf(currentItem()); }

// Blocking currentItemChanged also skips the icon swap, so both icons are updated by hand below.
// An unknown key makes Find return null, which clears the current item.
void TreeView::SetSelectedKey(const QString& key) {
  QTreeWidgetItem* item = Find(key);
  QSignalBlocker block(this);
  QTreeWidgetItem* previous = currentItem();
  setCurrentItem(item);
  if (previous) UpdateIcon(previous);
  if (item) UpdateIcon(item);
}

void TreeView::EnsureVisible(const QString& key) {
  if (QTreeWidgetItem* item = Find(key)) scrollToItem(item);
}

void TreeView::UpdateIcon(QTreeWidgetItem* item) {
  const bool selected = item == currentItem();
  const QString iconKey = item->data(0, selected ? kSelectedIconKeyRole : kIconKeyRole).toString();
  QSignalBlocker block(this);
  item->setIcon(0, IconFor(iconKey));
}

// MouseDown comes first, as it does for a real press. A handler may rebuild the tree, so the key
// is looked up again, and the method stops if the key now leads to another item or to none.
void TreeView::UserClickNode(const QString& key) {
  QTreeWidgetItem* item = Find(key);
  if (!item) return;
  emit MouseDown(Qt::LeftButton, Qt::NoModifier, visualItemRect(item).center());
  if (Find(key) != item) return;
  // No scrolling: that would expand the parents, which a click does not.
  setCurrentItem(item);
  emit NodeClick(KeyOf(item));
}

// A node chosen with the keyboard (arrow keys, Home, End, Page Up/Down, a
// first letter) raises NodeClick as a click does, so the list follows.
void TreeView::keyPressEvent(QKeyEvent* event) {
  // NodeClick is emitted only when the key press moved the current item to a different, non-null
  // node.
  QTreeWidgetItem* before = currentItem();
  QTreeWidget::keyPressEvent(event);
  QTreeWidgetItem* after = currentItem();
  if (after != nullptr && after != before) emit NodeClick(KeyOf(after));
}

// Emitting MouseDown before the base handler lets listeners see the press before the selection
// changes and before itemClicked fires.
void TreeView::mousePressEvent(QMouseEvent* event) {
  emit MouseDown(event->button(), event->modifiers(), event->position().toPoint());
  QTreeWidget::mousePressEvent(event);
}

}  // namespace shared_windows

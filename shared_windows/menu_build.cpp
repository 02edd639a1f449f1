/*
 * Adds menus, menu items and separators through Qt and sets each one's objectName from a UTF-8
 * name, so that a findChild lookup by that name finds it; SetMenuEnabled switches a menu together
 * with its title action.
 */
#include "shared_windows/menu_build.h"

#include <QString>

namespace shared_windows {

QAction* AddItem(QMenu* menu, const char* name, const char* caption) {
  QAction* action = menu->addAction(QString::fromUtf8(caption));
  action->setObjectName(QString::fromUtf8(name));
  return action;
}

QAction* AddSeparator(QMenu* menu, const char* name) {
  QAction* action = menu->addSeparator();
  action->setObjectName(QString::fromUtf8(name));
  return action;
}

QMenu* AddMenu(QMenuBar* bar, const char* name, const char* caption) {
  QMenu* menu = bar->addMenu(QString::fromUtf8(caption));
  menu->setObjectName(QString::fromUtf8(name));
  // The title action gets the name too, because clicks and enabled checks on a menu go through its
  // menuAction().
  menu->menuAction()->setObjectName(QString::fromUtf8(name));
  return menu;
}

void SetMenuEnabled(QMenu* menu, bool enabled) {
  if (!menu) return;
  menu->setEnabled(enabled);
  menu->menuAction()->setEnabled(enabled);
}

}  // namespace shared_windows

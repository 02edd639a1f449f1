/*
 * Keeps one QHash from key to icon, made on first use inside Store; registering a key again
 * replaces its picture.
 */
#include "shared_windows/icon_set.h"

#include <QHash>

namespace shared_windows {

namespace {
QHash<QString, QIcon>& Store() {
  static QHash<QString, QIcon> icons;
  return icons;
}
}  // namespace

void RegisterIcon(const QString& key, const QIcon& icon) { Store().insert(key, icon); }

QIcon IconFor(const QString& key) {
  if (key.isEmpty()) return QIcon();
  return Store().value(key);
}

}  // namespace shared_windows

// Loading the window icon once per file.
#include "app/window_icon.h"

#include <QFileInfo>
#include <QString>

#include "app/resource_path.h"

namespace orta {

QIcon window_icon() {
  static QString loaded_path;
  static QIcon loaded;
  const QString path = resource_path(QStringLiteral("Quorix.ico"));
  if (!QFileInfo::exists(path)) {
    return QIcon();
  }
  if (path != loaded_path) {
    loaded = QIcon(path);
    loaded_path = path;
  }
  return loaded;
}

}  // namespace orta

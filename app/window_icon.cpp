// Loading the window icon once per file.
#include "app/window_icon.h"

#include <QFileInfo>
#include <QString>

#include "app/ico_icon_engine.h"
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
    // Its images are decoded when a window system first asks for one; an icon file of another
    // kind is read whole by Qt.
    std::unique_ptr<IcoIconEngine> engine = IcoIconEngine::open(path);
    loaded = engine ? QIcon(engine.release()) : QIcon(path);
    loaded_path = path;
  }
  return loaded;
}

}  // namespace orta

// Resource directory lookup for the three ways the program is started: from a launcher that
// unpacked its files, from an installed tree, or straight from the build directory.
#include "app/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orta {

namespace {

// Set by a launcher that unpacks the program's data files before starting it.
constexpr char kResourceDirVariable[] = "ORTA_RESOURCE_DIR";

// Installed layout: <prefix>/bin/orta-control-panel and <prefix>/share/orta-control-panel/.
constexpr char kInstalledDataDir[] = "../share/orta-control-panel";

}  // namespace

QString resource_directory(const QString& override_dir, const QString& executable_dir) {
  if (!override_dir.isEmpty()) {
    return override_dir;
  }
  const QString installed = QDir(executable_dir).filePath(QString::fromLatin1(kInstalledDataDir));
  if (QFileInfo(installed).isDir()) {
    return QDir::cleanPath(installed);
  }
  return executable_dir;
}

QString resource_path(const QString& relative) {
  const QString override_dir = qEnvironmentVariable(kResourceDirVariable);
  return QDir(resource_directory(override_dir, QCoreApplication::applicationDirPath()))
      .filePath(relative);
}

}  // namespace orta

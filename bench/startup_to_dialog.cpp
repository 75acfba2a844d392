// Start-up benchmark: does what the control panel's main does up to the device dialog being
// shown (application, icon, dialog construction with its first scan, modal show), then exits
// as soon as the dialog has been painted.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>

#include "app/device_select_dialog.h"
#include "app/resource_path.h"
#include "first_paint_exit.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QString icon = orta::resource_path(QStringLiteral("Quorix.ico"));
  if (QFileInfo::exists(icon)) QApplication::setWindowIcon(QIcon(icon));

  orta::DeviceSelectDialog dialog;
  new orta::bench::FirstPaintExit(&dialog);
  dialog.exec();
  std::fprintf(stderr, "the device dialog closed before it was painted\n");
  return EXIT_FAILURE;
}

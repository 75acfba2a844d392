// Start-up baseline: a bare Qt program, linked like the control panel, that shows an empty
// modal dialog and exits as soon as the dialog has been painted.
#include <QApplication>
#include <QDialog>
#include <cstdio>

#include "first_paint_exit.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  new orta::bench::FirstPaintExit(&app);
  QDialog dialog;
  dialog.exec();
  std::fprintf(stderr, "the dialog closed before it was painted\n");
  return EXIT_FAILURE;
}

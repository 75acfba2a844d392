// Start-up benchmark: runs the control panel's own start-up, exactly as main does, and exits as
// soon as the device dialog has been painted.
#include <QApplication>
#include <cstdio>

#include "app/startup.h"
#include "first_paint_exit.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  new orta::bench::FirstPaintExit(&app);
  orta::run_control_panel(app);
  std::fprintf(stderr, "start-up ended before the device dialog was painted\n");
  return EXIT_FAILURE;
}

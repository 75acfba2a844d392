// Entry point of the Orta Control Panel. The arguments go to Qt unchanged; the program reads none.
#include <QApplication>

#include "app/startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return orta::run_control_panel(app);
}

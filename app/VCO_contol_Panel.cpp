// Entry point of the Orta Control Panel: the command line, the remembered settings, then the run.
#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

#include "app/command_line.h"
#include "app/panel_settings.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  orta::set_application_identity();
  // Help and version are printed without a display: the man page is made where none exists.
  if (orta::asks_for_help_or_version(argc, argv)) {
    QCoreApplication terminal(argc, argv);
    return orta::read_command_line(QCoreApplication::arguments()).exit_status.value_or(0);
  }
  // QApplication takes its own options out of the arguments before the program reads them.
  QApplication app(argc, argv);
  const orta::CommandLine line = orta::read_command_line(QApplication::arguments());
  if (line.exit_status) return *line.exit_status;
  QSettings store;
  orta::PanelSettings settings(store);
  return orta::run_control_panel(app,
                                 {.port = line.port, .setup = line.setup, .settings = &settings});
}

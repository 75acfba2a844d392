#pragma once

#include <QApplication>
#include <QTimer>

#include <chrono>

#include "app/startup.h"

namespace orta::test {

// The status a guarded run ends with when the program has not ended by itself in time; no
// assertion accepts it.
inline constexpr int kStuckStatus = 99;

// Runs the control panel as main() does. A run that goes wrong must end the test, not hang it:
// if the program has not ended within the limit, its windows are closed and the event loop is
// left with kStuckStatus.
inline int run_control_panel_guarded(std::chrono::milliseconds limit) {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    QApplication::closeAllWindows();
    QApplication::exit(kStuckStatus);
  });
  watchdog.start(limit);
  return orta::run_control_panel(*qApp);
}

}  // namespace orta::test

// The splash screen that a launcher may show while the program starts.
#pragma once

#include <QString>

#include <optional>

namespace orta {

// A launcher that shows a splash screen names the process showing it in ORTA_SPLASH_PID; the
// program closes the splash by sending that process SIGTERM. Without the variable there is no
// splash and closing does nothing. Failures are silent: a splash left open is not worth a box.
class LauncherSplash {
 public:
  // Closes the splash, at most once per process: the variable is removed afterwards so that a
  // later call cannot signal a process that has since reused the id.
  static void close();

  // The process id in `text` when it is a plain decimal number naming another process than
  // init and this one; nothing otherwise, so that no value can widen the signal to a group.
  static std::optional<long long> parse_pid(const QString& text);
};

}  // namespace orta

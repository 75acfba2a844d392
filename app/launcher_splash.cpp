// Closing the launcher's splash process with a signal; never through a shell or a command.
#include "app/launcher_splash.h"

#include <QtGlobal>

#include <limits>

#if defined(Q_OS_UNIX)
#include <signal.h>
#include <unistd.h>
#endif

namespace orta {

namespace {

constexpr char kSplashPidVariable[] = "ORTA_SPLASH_PID";

// Longer texts cannot be a pid_t and would only invite overflow.
constexpr qsizetype kMaxPidDigits = 10;

}  // namespace

std::optional<long long> LauncherSplash::parse_pid(const QString& text) {
  if (text.isEmpty() || text.size() > kMaxPidDigits) {
    return std::nullopt;
  }
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return std::nullopt;
    }
  }
  const long long pid = text.toLongLong();
  if (pid <= 1 || pid > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
#if defined(Q_OS_UNIX)
  if (pid == static_cast<long long>(::getpid())) {
    return std::nullopt;
  }
#endif
  return pid;
}

void LauncherSplash::close() {
  const QString text = qEnvironmentVariable(kSplashPidVariable);
  qunsetenv(kSplashPidVariable);
  const std::optional<long long> pid = parse_pid(text);
  if (!pid) {
    return;
  }
#if defined(Q_OS_UNIX)
  // The splash may already be gone; its absence is no fault of ours.
  ::kill(static_cast<pid_t>(*pid), SIGTERM);
#endif
}

}  // namespace orta

// Ends a start-up benchmark run: the process exits as soon as the first dialog of the
// application has been painted, or fails if that never happens.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orta::bench {

// The process ends with _Exit rather than by returning from main: tearing down QApplication
// (mostly freeing the font database) costs more instructions than starting a bare dialog and
// is not part of the way to a visible dialog.
class FirstPaintExit : public QObject {
  Q_OBJECT

 public:
  // Long enough for a run under callgrind; a run that never paints fails instead of hanging.
  static constexpr std::chrono::seconds watchdog_limit{60};

  // Watches every object of the application, so that the program under test needs no hook.
  explicit FirstPaintExit(QCoreApplication* app) : QObject(app) {
    app->installEventFilter(this);
    QTimer::singleShot(watchdog_limit, this, [] {
      std::fprintf(stderr, "the dialog was not painted within %lld s\n",
                   static_cast<long long>(watchdog_limit.count()));
      finish(EXIT_FAILURE);
    });
  }

  static void finish(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<QDialog*>(watched) != nullptr) {
      // From the event loop, so that this paint is finished and flushed first.
      QTimer::singleShot(0, this, [] { finish(EXIT_SUCCESS); });
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace orta::bench

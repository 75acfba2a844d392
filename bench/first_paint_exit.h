// Ends a start-up benchmark run: the process exits as soon as a dialog has been painted for
// the first time, or fails if that never happens.
#pragma once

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

  explicit FirstPaintExit(QDialog* dialog) : QObject(dialog), _dialog(dialog) {
    dialog->installEventFilter(this);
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
    if (watched == _dialog && event->type() == QEvent::Paint) {
      // From the event loop, so that this paint is finished and flushed first.
      QTimer::singleShot(0, this, [] { finish(EXIT_SUCCESS); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QDialog* _dialog;
};

}  // namespace orta::bench

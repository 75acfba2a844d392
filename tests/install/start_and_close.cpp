// Preloaded (LD_PRELOAD) into the control panel by the start_and_close test: plays the operator
// of a normal run on the default simulated Orta. It connects in the device dialog, accepts the
// start-up warning, looks at every tab of the main window once and closes the window, so that
// the program ends as it does on the operator's close. What the run prints on standard error is
// the test's business.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

namespace {

// Clicks the button of `window` that shows `text`, once the event loop runs again.
void click_later(QWidget* window, const QString& text) {
  QTimer::singleShot(0, window, [window, text] {
    for (auto* button : window->findChildren<QAbstractButton*>()) {
      if (button->text() == text) {
        button->click();
        return;
      }
    }
  });
}

class Operator : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<QDialog*>(watched)) {
        if (dialog->windowTitle() == QStringLiteral("Select Orta / Keth Device")) {
          click_later(dialog, QStringLiteral("Connect"));
        } else if (dialog->windowTitle() == QStringLiteral("Warning")) {
          click_later(dialog, QStringLiteral("I Understand"));
        }
      } else if (auto* window = qobject_cast<QMainWindow*>(watched); window && !_window) {
        _window = window;
        QTimer::singleShot(0, window, [this] { _next_tab(); });
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Each tab in turn, with the event loop run between them so each is laid out and painted; a
  // tab is shown only once the warning has gone and the tabs are enabled.
  void _next_tab() {
    if (!_window) return;
    auto* tabs = _window->findChild<QTabWidget*>();
    if (tabs == nullptr || !tabs->isEnabled()) {
      QTimer::singleShot(50, _window, [this] { _next_tab(); });
      return;
    }
    if (_tab < tabs->count()) {
      tabs->setCurrentIndex(_tab++);
      QTimer::singleShot(100, _window, [this] { _next_tab(); });
      return;
    }
    _window->close();
  }

  QPointer<QMainWindow> _window;
  int _tab = 0;
};

// The application owns the operator, so that it goes when the application does.
void install_operator() {
  auto* application = QCoreApplication::instance();
  application->installEventFilter(new Operator(application));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_operator)

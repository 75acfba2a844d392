// Renders the documentation screenshots from the real widgets, against the simulated Orta:
//   orta-screenshots <output dir>   (run with QT_QPA_PLATFORM=offscreen; takes about 15 s)
// writes device_dialog.png, main_window.png (the window behind its start-up warning), one
// <tab>_tab.png per tab (the window asked for 500 by 600), with the Compensation tab showing
// examples/per_channel_2ch.lut and the Monitoring tab after some seconds of live readings, and
// compensation_menu.png (a plot's context menu).
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/startup_warning_dialog.h"
#include "compensation/compensation_widget.h"
#include "compensation/plot_canvas.h"
#include "events/kor_events.h"
#include "events/vco_event_bridge.h"
#include "events/vco_event_loop.h"
#include "events/vco_event_messages.h"

namespace {

// Long enough for the history to show a full period of both inputs (4 s and 8 s).
constexpr int kMonitoringSeconds = 12;

bool save(const QPixmap& pixmap, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  const bool saved = pixmap.save(path);
  QTextStream(stdout) << (saved ? "wrote " : "could not write ") << path << "\n";
  return saved;
}

// Top-level dialogs and menus are separate windows; draw one over the window as a person sees
// it, at `corner` (centred a third of the way down when none is given), the window dimmed when
// `dim` is set.
QPixmap window_with(QWidget* window, QWidget* popup, std::optional<QPoint> corner, bool dim) {
  QPixmap shot = window->grab();
  const QPixmap drawn = popup->grab();
  QPainter painter(&shot);
  if (dim) painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
  const QPoint at = corner.value_or(
      QPoint((shot.width() - drawn.width()) / 2, (shot.height() - drawn.height()) / 3));
  painter.setPen(QPen(QColor(80, 80, 80), 1));
  painter.drawRect(QRect(at, drawn.size()).adjusted(-1, -1, 0, 0));
  painter.drawPixmap(at, drawn);
  return shot;
}

// Runs steps one after the other from the event loop, also inside the modal loops that a step
// opens; a step returns true when it is done, false to be asked again 20 ms later.
class Script : public QObject {
 public:
  using Step = std::function<bool()>;
  void then(Step step) { _steps.push_back(std::move(step)); }
  void start() {
    connect(&_timer, &QTimer::timeout, this, [this] {
      if (_next < _steps.size() && _steps[_next]()) ++_next;
      if (_next == _steps.size()) _timer.stop();
    });
    _timer.start(20);
  }

 private:
  QTimer _timer;
  std::vector<Step> _steps;
  std::size_t _next = 0;
};

template <class Modal>
Modal* active_modal() {
  return qobject_cast<Modal*>(QApplication::activeModalWidget());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  if (argc != 2) {
    QTextStream(stderr) << "usage: orta-screenshots OUTPUT_DIR\n";
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // Factory defaults, whatever the simulated devices of this machine have stored.
  QTemporaryDir state;
  Kor::Sim::SetStateDirectory(state.path().toStdString());
  bool ok = true;

  {
    orta::DeviceSelectDialog dialog;
    dialog.show();
    QApplication::processEvents();
    ok = save(dialog.grab(), out, "device_dialog.png") && ok;
  }

  // The device objects and the monitoring thread, as start-up makes them.
  Kor::ConnectionList connections;
  const Kor::KORSystem system = connections.Scan().at(0);
  system->Connect();
  Kor::VCO vco(system);
  auto waiter = std::make_shared<orta::EventWaiter>();
  waiter->listen_for(orta::event_ids(orta::VCO_EVENT_MESSAGES));
  orta::VCOEventBridge bridge(vco);
  orta::VCOEventLoop loop(vco, waiter, orta::VCO_EVENT_MESSAGES, bridge);
  loop.start();
  Kor::SignalPath sp(system);
  Kor::SystemFunc sysf(system);
  {
    orta::MainWindow window(system, &vco, &sp, &sysf, &bridge);
    auto* compensation = qobject_cast<orta::CompensationWidget*>(window.tab_comp);
    const auto shoot_tab = [&](QWidget* tab, const QString& name) {
      window.tabs->setCurrentWidget(tab);
      QApplication::processEvents();
      ok = save(window.grab(), out, name) && ok;
    };
    QElapsedTimer monitoring;

    Script script;
    script.then([&] {
      auto* warning = active_modal<orta::StartupWarningDialog>();
      if (warning == nullptr) return false;
      ok = save(window_with(&window, warning, std::nullopt, true), out, "main_window.png") && ok;
      warning->accept();
      return true;
    });
    script.then([&] {
      shoot_tab(window.tab_control, "control_tab.png");
      shoot_tab(window.tab_advanced, "advanced_tab.png");
      shoot_tab(window.tab_about, "about_tab.png");
      window.tabs->setCurrentWidget(window.tab_comp);
      QTimer::singleShot(0, compensation, &orta::CompensationWidget::load_lut);
      return true;
    });
    // The operator picks the 2-channel sample in the file dialog.
    script.then([&] {
      auto* dialog = active_modal<QFileDialog>();
      if (dialog == nullptr) return false;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      name->setText(QStringLiteral(ORTA_EXAMPLES_DIR "/per_channel_2ch.lut"));
      QMetaObject::invokeMethod(dialog, "accept");
      return true;
    });
    script.then([&] {
      if (QApplication::activeModalWidget() != nullptr ||
          compensation->amp_canvas->graphCount() == 0) {
        return false;
      }
      compensation->amp_canvas->replot();
      compensation->phase_canvas->replot();
      shoot_tab(window.tab_comp, "compensation_tab.png");
      // A right-click on the amplitude plot; the menu's own loop runs the next step.
      QTimer::singleShot(0, compensation->amp_canvas, [&] {
        auto* canvas = compensation->amp_canvas;
        const QPoint at = canvas->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas->mapToGlobal(at));
        QApplication::sendEvent(canvas, &event);
      });
      return true;
    });
    script.then([&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return false;
      auto* canvas = compensation->amp_canvas;
      const QPoint at = canvas->mapTo(&window, canvas->rect().center());
      ok = save(window_with(&window, menu, at, false), out, "compensation_menu.png") && ok;
      menu->close();
      window.tabs->setCurrentWidget(window.tab_monitoring);
      monitoring.start();
      return true;
    });
    script.then([&] {
      if (monitoring.elapsed() < kMonitoringSeconds * 1000) return false;
      shoot_tab(window.tab_monitoring, "monitoring_tab.png");
      window.close();
      return true;
    });
    script.start();
    // A step that never comes true (a load that failed with a box, say) ends the run as failed.
    QTimer::singleShot((kMonitoringSeconds + 30) * 1000, &app, [&] {
      QTextStream(stderr) << "orta-screenshots: a step did not finish\n";
      ok = false;
      QApplication::exit(1);
    });
    window.show();
    window.resize(500, 600);
    app.exec();
  }
  loop.stop();
  loop.join();
  system->Disconnect();
  return ok ? 0 : 1;
}

// Renders the documentation screenshots from the real widgets, against the simulated Orta:
//   orta-screenshots <output dir>   (run with QT_QPA_PLATFORM=offscreen; takes about 20 s)
// writes device_dialog.png, main_window.png (the window behind its start-up warning), one
// <tab>_tab.png per tab (the window asked for 500 by 600), with the Compensation tab showing
// examples/per_channel_2ch.lut and the Monitoring tab after some seconds of live readings,
// compensation_menu.png (a plot's context menu), compensation_download.png (the tab while
// that table downloads, its second channel under way) and monitoring_recording.png (the
// Monitoring tab while it records the inputs).
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <korlib/sim.h>

#include "app/device_objects.h"
#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/setup_menu.h"
#include "app/startup_warning_dialog.h"
#include "compensation/compensation_widget.h"
#include "compensation/download_progress.h"
#include "compensation/plot_canvas.h"
#include "monitoring/recording_control.h"
#include "support/compensation_parts.h"
#include "support/file_dialog_answer.h"

namespace {

// Long enough for the history to show a full period of both inputs (4 s and 8 s).
constexpr int kMonitoringSeconds = 12;
// Seconds of recording before the picture of it.
constexpr int kRecordingSeconds = 2;
// A download phase of the sample's tables while the progress is shown.
constexpr int kDownloadMs = 1500;
const QString kSample = QStringLiteral("per_channel_2ch.lut");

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
  orta::DeviceObjects device;
  device.set_up(system);
  {
    orta::MainWindow window(system, device.vco.get(), device.sp.get(), device.sysf.get(),
                            device.event_bridge.get());
    auto* compensation = qobject_cast<orta::CompensationWidget*>(window.tab_comp);
    const orta::test::CompensationParts compensation_ui(*compensation);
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
      window.tabs->setCurrentWidget(window.tab_control);
      // The File menu opened from the menu bar; its own loop runs the next step.
      QTimer::singleShot(0, &window, [&] {
        QMenuBar* bar = window.menuBar();
        const QRect title = bar->actionGeometry(window.setup_menu->file_menu->menuAction());
        window.setup_menu->file_menu->popup(bar->mapToGlobal(title.bottomLeft()));
      });
      return true;
    });
    script.then([&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return false;
      QMenuBar* bar = window.menuBar();
      const QRect title = bar->actionGeometry(window.setup_menu->file_menu->menuAction());
      const QPoint at = bar->mapTo(&window, title.bottomLeft());
      ok = save(window_with(&window, menu, at, false), out, "file_menu.png") && ok;
      menu->close();
      QTimer::singleShot(0, &window, [&] {
        window.setup_menu->open_setup(
            QStringLiteral(ORTA_EXAMPLES_DIR "/bench_two_tone.orta-setup"));
      });
      return true;
    });
    // The operator agrees to the question, and the summary box follows.
    script.then([&] {
      auto* question = active_modal<QMessageBox>();
      if (question == nullptr || question->windowTitle() != QStringLiteral("Open Setup")) {
        return false;
      }
      question->defaultButton()->click();
      return true;
    });
    script.then([&] {
      auto* summary = active_modal<QMessageBox>();
      if (summary == nullptr || summary->windowTitle() != QStringLiteral("Setup Applied")) {
        return false;
      }
      ok = save(window_with(&window, summary, std::nullopt, true), out, "setup_summary.png") && ok;
      summary->accept();
      window.tabs->setCurrentWidget(window.tab_comp);
      QTimer::singleShot(0, compensation, &orta::CompensationWidget::load_lut);
      return true;
    });
    // The operator picks the 2-channel sample in the file dialog.
    script.then([&] {
      auto* dialog = active_modal<QFileDialog>();
      if (dialog == nullptr) return false;
      orta::test::choose_file(QStringLiteral(ORTA_EXAMPLES_DIR "/") + kSample)(dialog);
      return true;
    });
    script.then([&] {
      if (QApplication::activeModalWidget() != nullptr ||
          compensation_ui.amp_canvas->graphCount() == 0) {
        return false;
      }
      // The field shows the full path of the file; the pictures show it as the source tree names
      // it, so that they carry no path of the machine that drew them.
      compensation_ui.ed_file->setText(QStringLiteral("examples/") + kSample);
      compensation_ui.amp_canvas->replot();
      compensation_ui.phase_canvas->replot();
      shoot_tab(window.tab_comp, "compensation_tab.png");
      // A right-click on the amplitude plot; the menu's own loop runs the next step.
      QTimer::singleShot(0, compensation_ui.amp_canvas, [&] {
        auto* canvas = compensation_ui.amp_canvas;
        const QPoint at = canvas->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas->mapToGlobal(at));
        QApplication::sendEvent(canvas, &event);
      });
      return true;
    });
    script.then([&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return false;
      auto* canvas = compensation_ui.amp_canvas;
      const QPoint at = canvas->mapTo(&window, canvas->rect().center());
      ok = save(window_with(&window, menu, at, false), out, "compensation_menu.png") && ok;
      menu->close();
      // Each download phase then lasts long enough to be caught under way.
      auto timing = Kor::Sim::CurrentTiming();
      timing.download = std::chrono::milliseconds(kDownloadMs);
      Kor::Sim::SetTiming(timing);
      QTimer::singleShot(0, compensation_ui.btn_download, &QPushButton::click);
      return true;
    });
    // The download processes GUI events while it waits, and with them these steps.
    script.then([&] {
      if (!compensation_ui.bar_progress->isVisible() ||
          !compensation_ui.bar_progress->format().startsWith(QStringLiteral("CH2 LUT: download"))) {
        return false;
      }
      shoot_tab(window.tab_comp, "compensation_download.png");
      return true;
    });
    script.then([&] {
      auto* done = active_modal<QMessageBox>();
      if (done == nullptr) return false;
      if (done->windowTitle() != QStringLiteral("Download complete")) {
        QTextStream(stderr) << "orta-screenshots: the download ended with: " << done->text()
                            << "\n";
        ok = false;
      }
      done->accept();
      window.tabs->setCurrentWidget(window.tab_monitoring);
      monitoring.start();
      return true;
    });
    QTemporaryDir recordings;
    script.then([&] {
      if (monitoring.elapsed() < kMonitoringSeconds * 1000) return false;
      shoot_tab(window.tab_monitoring, "monitoring_tab.png");
      ok = window.recording->start_recording(
               recordings.filePath(QStringLiteral("inputs-20261215-180421.csv"))) &&
           ok;
      return true;
    });
    script.then([&] {
      if (monitoring.elapsed() < (kMonitoringSeconds + kRecordingSeconds) * 1000) return false;
      shoot_tab(window.tab_monitoring, "monitoring_recording.png");
      window.recording->stop_recording();
      window.close();
      return true;
    });
    script.start();
    // A step that never comes true (a load that failed with a box, say) ends the run as failed.
    QTimer::singleShot((kMonitoringSeconds + kRecordingSeconds + 30) * 1000, &app, [&] {
      QTextStream(stderr) << "orta-screenshots: a step did not finish\n";
      ok = false;
      QApplication::exit(1);
    });
    window.show();
    window.resize(500, 600);
    app.exec();
  }
  device.stop_monitoring();
  system->Disconnect();
  return ok ? 0 : 1;
}

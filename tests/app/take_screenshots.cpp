// Renders the documentation screenshots against the simulated Orta:
//   orta-screenshots <output dir>   (run with QT_QPA_PLATFORM=offscreen)
// writes device_dialog.png, main_window.png (the window behind its start-up warning), and
// control_tab.png, compensation_tab.png (examples/per_channel_2ch.lut loaded), advanced_tab.png and
// about_tab.png (the window asked for 500 by 600).
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>

#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/startup_warning_dialog.h"
#include "compensation/compensation_widget.h"
#include "support/simulated_bench.h"

namespace {

bool save(const QPixmap& pixmap, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  const bool saved = pixmap.save(path);
  QTextStream(stdout) << (saved ? "wrote " : "could not write ") << path << "\n";
  return saved;
}

// Top-level dialogs are separate windows; draw the warning over the window as a person sees it.
QPixmap window_with_warning(QWidget* window, QWidget* warning) {
  QPixmap shot = window->grab();
  const QPixmap dialog = warning->grab();
  QPainter painter(&shot);
  painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
  const QPoint corner((shot.width() - dialog.width()) / 2, (shot.height() - dialog.height()) / 3);
  painter.setPen(QPen(QColor(80, 80, 80), 1));
  painter.drawRect(QRect(corner, dialog.size()).adjusted(-1, -1, 0, 0));
  painter.drawPixmap(corner, dialog);
  return shot;
}

// Loads a sample into the Compensation tab through its file dialog, as the operator would.
void load_sample(QWidget* tab) {
  auto* compensation = qobject_cast<orta::CompensationWidget*>(tab);
  if (compensation == nullptr) return;
  QTimer::singleShot(0, compensation, [] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (name == nullptr) return;
    name->setText(QStringLiteral(ORTA_EXAMPLES_DIR "/per_channel_2ch.lut"));
    QMetaObject::invokeMethod(name, "returnPressed");
  });
  compensation->btn_load->click();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  if (argc != 2) {
    QTextStream(stderr) << "usage: orta-screenshots OUTPUT_DIR\n";
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  orta::test::SimulatedBench bench;
  bool ok = true;

  {
    orta::DeviceSelectDialog dialog;
    dialog.show();
    QApplication::processEvents();
    ok = save(dialog.grab(), out, "device_dialog.png") && ok;
  }

  const Kor::KORSystem system = orta::test::SimulatedBench::connected_system();
  Kor::VCO vco(system);
  Kor::SignalPath sp(system);
  Kor::SystemFunc sysf(system);
  orta::MainWindow window(system, &vco, &sp, &sysf, nullptr);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* warning = qobject_cast<orta::StartupWarningDialog*>(QApplication::activeModalWidget());
    if (warning == nullptr) {
      return;
    }
    poll.stop();
    ok = save(window_with_warning(&window, warning), out, "main_window.png") && ok;
    warning->accept();
    QTimer::singleShot(0, &window, [&] {
      const QStringList names{"control_tab.png", "monitoring_tab.png", "compensation_tab.png",
                              "advanced_tab.png", "about_tab.png"};
      for (const int tab : {0, 2, 3, 4}) {
        window.tabs->setCurrentIndex(tab);
        if (tab == 2) load_sample(window.tab_comp);
        QApplication::processEvents();
        ok = save(window.grab(), out, names.at(tab)) && ok;
      }
      window.close();
    });
  });
  poll.start(20);
  window.show();
  window.resize(500, 600);
  app.exec();
  return ok ? 0 : 1;
}

// CPU time of the control panel left alone with a device: the main window built as start-up
// builds it on the default simulated Orta (monitoring thread, five readings a second), the
// start-up warning acknowledged, one tab shown, nobody touching anything.
//   idle_panel [--tab NAME] [--seconds N] [--warm-up N] [--without-history]
// Prints the process's CPU time (user + system, all threads) over the measured seconds, and per
// minute. --without-history removes the Monitoring tab's history plot before measuring, which
// is the panel as it was before it had one.
#include <QApplication>
#include <QCommandLineParser>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <ctime>

#include <memory>

#include <korlib/connection.h>
#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/main_window.h"
#include "app/startup_warning_dialog.h"
#include "events/input_history_plot.h"
#include "events/kor_events.h"
#include "events/vco_event_bridge.h"
#include "events/vco_event_loop.h"
#include "events/vco_event_messages.h"

namespace {

// Every thread of the process: the GUI, the monitoring thread and the library's own.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int tab_index(const QTabWidget& tabs, const QString& name) {
  for (int i = 0; i < tabs.count(); ++i) {
    if (tabs.tabText(i).compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({"tab", "Tab shown while measuring.", "name", "Monitoring"});
  parser.addOption({"seconds", "Seconds measured.", "n", "60"});
  parser.addOption({"warm-up", "Seconds before measuring.", "n", "5"});
  parser.addOption({"without-history", "Remove the Monitoring tab's history plot first."});
  parser.process(app);
  const int seconds = parser.value("seconds").toInt();
  const int warm_up = parser.value("warm-up").toInt();

  // A fresh device memory, default timing: the device as the program finds it out of the box.
  QTemporaryDir state;
  Kor::Sim::SetStateDirectory(state.path().toStdString());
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

  int status = 0;
  {
    orta::MainWindow window(system, &vco, &sp, &sysf, &bridge);
    const int tab = tab_index(*window.tabs, parser.value("tab"));
    if (tab < 0) {
      QTextStream(stderr) << "no tab named " << parser.value("tab") << "\n";
      status = 2;
    } else {
      if (parser.isSet("without-history")) delete window.findChild<orta::InputHistoryPlot*>();
      double start = 0.0;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* warning =
            qobject_cast<orta::StartupWarningDialog*>(QApplication::activeModalWidget());
        if (warning == nullptr) return;
        poll.stop();
        warning->accept();
        window.tabs->setCurrentIndex(tab);
        QTimer::singleShot(warm_up * 1000, [&] { start = cpu_seconds(); });
        QTimer::singleShot((warm_up + seconds) * 1000, [&] {
          const double used = cpu_seconds() - start;
          QTextStream(stdout) << "tab " << window.tabs->tabText(tab) << ", history "
                              << (parser.isSet("without-history") ? "removed" : "shown") << ": "
                              << QString::number(used * 1000.0, 'f', 1) << " ms CPU in " << seconds
                              << " s, " << QString::number(used * 1000.0 * 60.0 / seconds, 'f', 1)
                              << " ms per minute\n";
          window.close();
        });
      });
      poll.start(20);
      window.show();
      status = app.exec();
    }
  }
  loop.stop();
  loop.join();
  system->Disconnect();
  return status;
}

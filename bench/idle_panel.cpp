// CPU time of the control panel left alone with a device: the main window built as start-up
// builds it on the default simulated Orta (monitoring thread, five readings a second), the
// start-up warning acknowledged, one tab shown, nobody touching anything.
//   idle_panel [--tab NAME] [--seconds N] [--warm-up N] [--repeat N] [--without-history] [--floor]
//              [--wakes-only] [--record FILE]
// Prints the process's CPU time (user + system, all threads) over the measured seconds, and per
// minute, split by thread; with --repeat, N windows one after the other and their median.
// --without-history removes the Monitoring tab's history plot before measuring, which is the
// panel as it was before it had one. --floor builds no window at all: only the readings, five a
// second, on their way through the monitoring thread and the bridge to the GUI thread, where
// nothing is done with them; what the monitor costs at the least. --wakes-only builds no device
// either: threads that wake and hand over to each other as the floor's do, five times a second,
// with no work in between; what those wake-ups alone cost on this machine. --record records the
// readings to FILE, as "Record…" does, from the start of the warm-up to the end.
#include <QApplication>
#include <QCommandLineParser>
#include <QObject>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <poll.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <korlib/connection.h>
#include <korlib/sim.h>
#include <korlib/vco.h>

#include "app/device_objects.h"
#include "app/main_window.h"
#include "app/startup_warning_dialog.h"
#include "monitoring/input_history_plot.h"
#include "monitoring/monitoring_widget.h"
#include "monitoring/recording_control.h"
#include "monitoring/vco_event_bridge.h"
#include "monitoring_loop/short_time_slice.h"

namespace {

// Every thread of the process: the GUI, the monitoring thread and the library's own.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What a thread has used: time on a core, how often it went to sleep (and so was woken), and
// how often another thread took its core while it could have run on.
struct ThreadUse {
  double seconds = 0.0;
  double switches = 0.0;
  double preempted = 0.0;
};

// Each thread of the process, by name: the scheduler's own count of its time (nanoseconds, finer
// than the clock ticks of /proc/self/stat) and of its context switches.
std::map<std::string, ThreadUse> thread_use() {
  std::map<std::string, ThreadUse> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    double nanoseconds = 0.0;
    std::ifstream(task.path() / "comm") >> name;
    std::ifstream(task.path() / "schedstat") >> nanoseconds;
    ThreadUse& use = threads[name];
    use.seconds += nanoseconds * 1e-9;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        use.switches += std::stod(line.substr(line.find(':') + 1));
      } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        use.preempted += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return threads;
}

// The floor's wake-ups with nothing done in them. request() is the GUI thread's 200 ms timer
// asking for a reading: like the device library, it sets a timer that wakes a device thread
// 15 ms later (the simulated device's read time), without waking that thread now. The device
// thread notifies a monitoring thread, which waits on a condition variable in waits of 0.1 s as
// the monitoring thread does, and which posts one queued call to the GUI thread. So the GUI
// thread wakes 10 times a second, the monitoring thread 10 and the device thread 5, as in the
// floor; each wake-up does the least that can hand over to the next thread.
class WakeChain {
 public:
  explicit WakeChain(QObject* receiver)
      : _receiver(receiver), _timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    _device = std::thread(&WakeChain::_device_body, this);
    pthread_setname_np(_device.native_handle(), "wake-device");
    _monitor = std::thread(&WakeChain::_monitor_body, this);
    pthread_setname_np(_monitor.native_handle(), "wake-monitor");
  }
  ~WakeChain() {
    _stop.store(true);
    _set_timer(std::chrono::nanoseconds(1));
    _device.join();
    _monitor.join();
    close(_timer);
  }
  WakeChain(const WakeChain&) = delete;
  WakeChain& operator=(const WakeChain&) = delete;

  void request() { _set_timer(std::chrono::milliseconds(15)); }

 private:
  void _set_timer(std::chrono::nanoseconds after) {
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(after.count() / 1000000000);
    due.it_value.tv_nsec = static_cast<long>(after.count() % 1000000000);
    timerfd_settime(_timer, 0, &due, nullptr);
  }
  void _device_body() {
    while (!_stop.load()) {
      pollfd fd{.fd = _timer, .events = POLLIN, .revents = 0};
      if (poll(&fd, 1, -1) != 1) continue;
      std::uint64_t expirations = 0;
      if (read(_timer, &expirations, sizeof expirations) != sizeof expirations) continue;
      {
        const std::lock_guard<std::mutex> hold(_lock);
        ++_ready;
      }
      _reading.notify_one();
    }
  }
  void _monitor_body() {
    orta::ask_for_short_time_slices();
    while (!_stop.load()) {
      std::unique_lock<std::mutex> hold(_lock);
      if (!_reading.wait_for(hold, std::chrono::milliseconds(100), [this] { return _ready > 0; })) {
        continue;
      }
      --_ready;
      hold.unlock();
      QMetaObject::invokeMethod(
          _receiver, [] {}, Qt::QueuedConnection);
    }
  }

  QObject* _receiver;
  const int _timer;
  std::atomic<bool> _stop{false};
  std::mutex _lock;
  std::condition_variable _reading;
  int _ready = 0;
  std::thread _device;
  std::thread _monitor;
};

int tab_index(const QTabWidget& tabs, const QString& name) {
  for (int i = 0; i < tabs.count(); ++i) {
    if (tabs.tabText(i).compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

// Measures the process's CPU time over `repeat` windows of `seconds`, one after the other,
// printing each window split by thread and then the median; then calls `done`.
class Meter : public QObject {
 public:
  Meter(QString label, int seconds, int repeat, std::function<void()> done)
      : _label(std::move(label)), _seconds(seconds), _repeat(repeat), _done(std::move(done)) {
    connect(&_window_end, &QTimer::timeout, this, &Meter::_end_window);
  }

  void start() {
    _begin_window();
    _window_end.start(_seconds * 1000);
  }

 private:
  void _begin_window() {
    _threads_at_start = thread_use();
    _start = cpu_seconds();
  }

  void _end_window() {
    const double used = cpu_seconds() - _start;
    const auto threads = thread_use();
    _per_minute.push_back(used * 1000.0 * 60.0 / _seconds);
    QTextStream out(stdout);
    out << _label << ": " << QString::number(used * 1000.0, 'f', 1) << " ms CPU in " << _seconds
        << " s, " << QString::number(_per_minute.back(), 'f', 1) << " ms per minute; threads: ";
    const char* separator = "";
    for (const auto& [name, total] : threads) {
      const ThreadUse before =
          _threads_at_start.count(name) ? _threads_at_start[name] : ThreadUse{};
      out << separator << QString::fromStdString(name) << " "
          << QString::number((total.seconds - before.seconds) * 1000.0 * 60.0 / _seconds, 'f', 1)
          << " ms/min " << QString::number((total.switches - before.switches) / _seconds, 'f', 1)
          << " wakes/s ("
          << QString::number((total.preempted - before.preempted) / _seconds, 'f', 1)
          << " pre-empted/s)";
      separator = ", ";
    }
    out << "\n";
    out.flush();
    if (static_cast<int>(_per_minute.size()) < _repeat) {
      _begin_window();
      return;
    }
    _window_end.stop();
    std::vector<double> sorted = _per_minute;
    std::sort(sorted.begin(), sorted.end());
    out << "median of " << _repeat << ": " << QString::number(sorted[sorted.size() / 2], 'f', 1)
        << " ms per minute, " << QString::number(sorted[sorted.size() / 2] / 600.0, 'f', 3)
        << " % of one core\n";
    out.flush();
    _done();
  }

  QString _label;
  int _seconds;
  int _repeat;
  std::function<void()> _done;
  QTimer _window_end;
  double _start = 0.0;
  std::map<std::string, ThreadUse> _threads_at_start;
  std::vector<double> _per_minute;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({"tab", "Tab shown while measuring.", "name", "Monitoring"});
  parser.addOption({"seconds", "Seconds measured.", "n", "60"});
  parser.addOption({"warm-up", "Seconds before measuring.", "n", "5"});
  parser.addOption({"repeat", "Windows measured one after the other.", "n", "1"});
  parser.addOption({"without-history", "Remove the Monitoring tab's history plot first."});
  parser.addOption({"floor", "No window: only the readings, taken on the GUI thread."});
  parser.addOption({"wakes-only", "No device: only the floor's wake-ups, with no work in them."});
  parser.addOption({"record", "Record the readings to <file> while measuring.", "file"});
  parser.process(app);
  const int seconds = parser.value("seconds").toInt();
  const int warm_up = parser.value("warm-up").toInt();
  const int repeat = std::max(1, parser.value("repeat").toInt());

  if (parser.isSet("wakes-only")) {
    orta::ask_for_short_time_slices();
    QObject receiver;
    WakeChain chain(&receiver);
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&] { chain.request(); });
    reading.start(orta::MonitoringWidget::kUpdateIntervalMs);
    Meter meter(QStringLiteral("wake-ups only, no device"), seconds, repeat,
                [] { QApplication::quit(); });
    QTimer::singleShot(warm_up * 1000, &meter, &Meter::start);
    return app.exec();
  }

  // A fresh device memory, default timing: the device as the program finds it out of the box.
  QTemporaryDir state;
  Kor::Sim::SetStateDirectory(state.path().toStdString());
  Kor::ConnectionList connections;
  const Kor::KORSystem system = connections.Scan().at(0);
  orta::DeviceObjects device;
  device.set_up(system);
  // As start-up asks for the GUI thread once the device objects are built.
  orta::ask_for_short_time_slices();

  int status = 0;
  if (parser.isSet("floor")) {
    // The tab's own timer and the bridge's queued connection, as in the panel, and nothing else.
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&] { device.vco->ReadVoltageInput(); });
    QObject receiver;
    // The bridge's own queued connection brings each reading over; this slot takes it there.
    QObject::connect(device.event_bridge.get(), &orta::VCOEventBridge::voltage_delivered, &receiver,
                     [](const Kor::AnalogDataStr&) {});
    reading.start(orta::MonitoringWidget::kUpdateIntervalMs);
    Meter meter(QStringLiteral("floor, no window"), seconds, repeat, [] { QApplication::quit(); });
    QTimer::singleShot(warm_up * 1000, &meter, &Meter::start);
    status = app.exec();
  } else {
    orta::MainWindow window(system, device.vco.get(), device.sp.get(), device.sysf.get(),
                            device.event_bridge.get());
    const int tab = tab_index(*window.tabs, parser.value("tab"));
    if (tab < 0) {
      QTextStream(stderr) << "no tab named " << parser.value("tab") << "\n";
      status = 2;
    } else {
      if (parser.isSet("without-history")) delete window.findChild<orta::InputHistoryPlot*>();
      if (parser.isSet("record") && !window.recording->start_recording(parser.value("record"))) {
        return 2;
      }
      Meter meter(
          QStringLiteral("tab %1, history %2%3")
              .arg(window.tabs->tabText(tab), parser.isSet("without-history") ? "removed" : "shown",
                   parser.isSet("record") ? ", recording" : ""),
          seconds, repeat, [&] { window.close(); });
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* warning =
            qobject_cast<orta::StartupWarningDialog*>(QApplication::activeModalWidget());
        if (warning == nullptr) return;
        poll.stop();
        warning->accept();
        window.tabs->setCurrentIndex(tab);
        QTimer::singleShot(warm_up * 1000, &meter, &Meter::start);
      });
      poll.start(20);
      window.show();
      status = app.exec();
    }
  }
  device.stop_monitoring();
  system->Disconnect();
  return status;
}

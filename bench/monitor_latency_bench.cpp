// Time from the device library raising an update event to the Monitoring tab's four displays
// having painted the new values, through the real waiter, monitoring thread, bridge and widget,
// against the simulated device. Run it with QT_QPA_PLATFORM=offscreen or under Xvfb
// (QT_QPA_PLATFORM=xcb), where painting ends with the displays sent to the X server.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLCDNumber>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <korlib/connection.h>
#include <korlib/sim.h>
#include <korlib/vco.h>

#include "events/kor_events.h"
#include "monitoring/monitoring_widget.h"
#include "monitoring/vco_event_bridge.h"
#include "monitoring_loop/short_time_slice.h"
#include "monitoring_loop/vco_event_loop.h"
#include "monitoring_loop/vco_event_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the library hands it an update event (the simulated device raises it with one
// integer, the reading's number).
class TimedWaiter : public orta::EventWaiter {
 public:
  using orta::EventWaiter::EventAction;
  void EventAction(void* sender, int message, int param) override {
    raised.store(Clock::now().time_since_epoch().count());
    orta::EventWaiter::EventAction(sender, message, param);
  }
  std::atomic<Clock::rep> raised{0};
};

// Handles the window's update request itself (painting the displays that changed, and the
// flush), so that it can note when the painting has finished; then ends the wait.
class PaintClock : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest || !values_shown) return false;
    watched->event(event);  // QObject::event is public and dispatches to the widget
    painted_at = Clock::now();
    loop.quit();
    return true;
  }
  QEventLoop loop;
  bool values_shown = false;
  Clock::time_point shown;
  Clock::time_point painted_at;
};

double percentile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
}

void BM_UpdateEventToDisplays(benchmark::State& state) {
  QTemporaryDir state_dir;
  Kor::Sim::SetStateDirectory(state_dir.path().toStdString());
  Kor::Sim::SetTiming(
      {.connect = std::chrono::milliseconds(1), .read_voltage = std::chrono::milliseconds(1)});
  Kor::ConnectionList connections;
  const Kor::KORSystem system = connections.Scan().at(0);
  system->Connect();
  Kor::VCO vco(system);
  auto waiter = std::make_shared<TimedWaiter>();
  waiter->listen_for(orta::event_ids(orta::VCO_EVENT_MESSAGES));
  orta::VCOEventBridge bridge(vco);
  orta::VCOEventLoop monitor(vco, waiter, orta::VCO_EVENT_MESSAGES, bridge);
  monitor.start();
  // As start-up asks for the GUI thread once the device objects are built.
  orta::ask_for_short_time_slices();

  // Given no bridge, the widget makes no connection of its own: the one below calls its slot
  // and notes the time in the bridge's one queued call, so nothing can run between the two.
  orta::MonitoringWidget widget(&vco, nullptr);
  widget.timer->stop();  // one reading at a time, asked for below
  PaintClock clock;
  widget.installEventFilter(&clock);
  // The displays repaint on their own, as in the program; a reading that changed no display's
  // text has nothing to paint and counts as shown at once.
  std::vector<double> last_values;
  QObject::connect(&bridge, &orta::VCOEventBridge::voltage_delivered, &widget,
                   [&](const Kor::AnalogDataStr& data) {
                     widget.update_values(data);
                     clock.shown = Clock::now();
                     clock.values_shown = true;
                     std::vector<double> values;
                     for (const QLCDNumber* display : widget.displays) {
                       values.push_back(display->value());
                     }
                     if (values == last_values) {
                       clock.painted_at = clock.shown;
                       clock.loop.quit();
                     }
                     last_values = std::move(values);
                   });
  widget.resize(500, 400);
  widget.show();
  QApplication::processEvents();

  // The thread subscribes on its own: ask until a first reading arrives.
  {
    QEventLoop first;
    QTimer ask;
    QObject::connect(&ask, &QTimer::timeout, &widget, &orta::MonitoringWidget::request_update);
    QObject::connect(&bridge, &orta::VCOEventBridge::voltage_delivered, &first, &QEventLoop::quit);
    ask.start(10);
    first.exec();
  }
  QApplication::processEvents();

  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, &clock.loop, [&] {
    state.SkipWithError("no reading was shown within 5 s");
    clock.loop.quit();
  });

  std::vector<double> latencies;
  std::vector<double> to_values;
  for (auto _ : state) {
    clock.values_shown = false;
    widget.request_update();
    watchdog.start(5000);
    clock.loop.exec();
    watchdog.stop();
    const Clock::time_point raised{Clock::duration(waiter->raised.load())};
    const double seconds = std::chrono::duration<double>(clock.painted_at - raised).count();
    latencies.push_back(seconds * 1e6);
    to_values.push_back(std::chrono::duration<double>(clock.shown - raised).count() * 1e6);
    state.SetIterationTime(seconds);
  }
  monitor.stop();
  monitor.join();
  if (!latencies.empty()) {
    state.counters["median_us"] = percentile(latencies, 0.5);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["max_us"] = percentile(latencies, 1.0);
    // The same up to the displays holding the new values, before they are painted.
    state.counters["values_median_us"] = percentile(to_values, 0.5);
    state.counters["values_p99_us"] = percentile(to_values, 0.99);
  }
}

BENCHMARK(BM_UpdateEventToDisplays)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

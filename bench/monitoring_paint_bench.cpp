// What the Monitoring tab draws while on screen, with QT_QPA_PLATFORM=offscreen:
// - one redraw of the input history with a full minute of readings (300, five a second), as the
//   panel does once a second: the series rebuilt, the plot drawn and the widget painted;
// - one reading shown on the four displays, as five times a second: update_values and the
//   repaint of the displays whose text changed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <cmath>
#include <numbers>

#include <korlib/types.h>

#include "events/input_history_plot.h"
#include "events/monitoring_widget.h"

namespace {

Kor::AnalogDataStr reading(double t) {
  const double a = 60.0 * std::sin(2.0 * std::numbers::pi * 0.25 * t);
  const double b = 40.0 * std::sin(2.0 * std::numbers::pi * 0.125 * t);
  return {{"Voltage Input Ch A", Kor::Percent(a)},
          {"Voltage Input Ch B", Kor::Percent(b)},
          {"Processed Value Ch A", Kor::Percent(50.0 + a / 2.0)},
          {"Processed Value Ch B", Kor::Percent(50.0 + b / 2.0)}};
}

void BM_HistoryRedraw(benchmark::State& state) {
  double now = 0.0;
  orta::InputHistoryPlot plot(nullptr, nullptr, [&now] { return now; });
  // The size the plot takes on the Monitoring tab of a window at its minimum size.
  plot.resize(720, 330);
  plot.show();
  QApplication::processEvents();
  for (int i = 0; i < 300; ++i, now += 0.2) plot.add_readings(reading(now));
  QPixmap target(plot.size());
  for (auto _ : state) {
    now += 1.0;
    // Past the redraw interval, so this reading redraws; the replot it queues runs here.
    plot.add_readings(reading(now));
    plot.replot(QCustomPlot::rpImmediateRefresh);
    plot.render(&target);
  }
}
BENCHMARK(BM_HistoryRedraw)->Unit(benchmark::kMillisecond);

void BM_DisplaysShowReading(benchmark::State& state) {
  orta::MonitoringWidget widget(nullptr, nullptr);
  widget.resize(500, 400);
  widget.show();
  QApplication::processEvents();
  double now = 0.0;
  for (auto _ : state) {
    now += 0.2;
    widget.update_values(reading(now));
    // The update request that repaints the displays.
    QApplication::sendPostedEvents();
  }
}
BENCHMARK(BM_DisplaysShowReading)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

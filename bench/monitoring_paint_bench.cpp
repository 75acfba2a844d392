// What the Monitoring tab draws while on screen, with QT_QPA_PLATFORM=offscreen:
// - one whole redraw of the input history with a full minute of readings (300, five a second), as
//   the panel does when a scale changes, and as it did every second before: the plot drawn and the
//   widget painted;
// - one redraw as the panel does it once a second while the scales stay: the reading kept, the
//   curves redrawn alone and the widget painted;
// - one reading shown on the four displays, as five times a second: update_values and the
//   repaint of the displays whose text changed;
// - the same four texts on four plain QLCDNumbers of the same settings, which draw every segment
//   anew: what the displays cost before they kept pictures of their digits.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QLCDNumber>
#include <QString>

#include <cmath>
#include <numbers>
#include <vector>

#include <korlib/analog_data.h>
#include <korlib/types.h>

#include "monitoring/input_history_plot.h"
#include "monitoring/monitoring_widget.h"

namespace {

Kor::AnalogDataStr reading(double t) {
  const double a = 60.0 * std::sin(2.0 * std::numbers::pi * 0.25 * t);
  const double b = 40.0 * std::sin(2.0 * std::numbers::pi * 0.125 * t);
  return {{Kor::kVoltageInputChA, Kor::Percent(a)},
          {Kor::kVoltageInputChB, Kor::Percent(b)},
          {Kor::kProcessedValueChA, Kor::Percent(50.0 + a / 2.0)},
          {Kor::kProcessedValueChB, Kor::Percent(50.0 + b / 2.0)}};
}

// A history on screen, at the size it takes on the Monitoring tab of a window at its minimum
// size, holding a full minute of readings.
struct MinuteOfHistory {
  double now = 0.0;
  orta::InputHistoryPlot plot{nullptr, nullptr, [this] { return now; }};

  MinuteOfHistory() {
    plot.resize(720, 330);
    plot.show();
    QApplication::processEvents();
    for (int i = 0; i < 300; ++i, now += 0.2) plot.add_readings(reading(now));
    QApplication::processEvents();
  }
};

void BM_HistoryRedraw(benchmark::State& state) {
  MinuteOfHistory history;
  for (auto _ : state) {
    // Every layer drawn anew and the widget painted at once, as for a changed scale.
    history.plot.replot(QCustomPlot::rpImmediateRefresh);
  }
}
BENCHMARK(BM_HistoryRedraw)->Unit(benchmark::kMillisecond);

void BM_HistoryRedrawSteady(benchmark::State& state) {
  MinuteOfHistory history;
  for (auto _ : state) {
    // A second later, at the inputs' extremes and zeros: the scales stay.
    history.now += 1.0;
    history.plot.add_readings(reading(history.now));
    // A whole replot, if the plot queued one, and the update request that paints the widget.
    QApplication::sendPostedEvents();
    QApplication::sendPostedEvents();
  }
}
BENCHMARK(BM_HistoryRedrawSteady)->Unit(benchmark::kMillisecond);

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

void BM_PlainDisplaysShowReading(benchmark::State& state) {
  QWidget box;
  auto* layout = new QGridLayout(&box);
  std::vector<QLCDNumber*> displays;
  for (int row = 0; row < 4; ++row) {
    auto* display = new QLCDNumber(7, &box);
    display->setSmallDecimalPoint(true);
    display->setSegmentStyle(QLCDNumber::Flat);
    display->setFixedSize(168, 48);
    display->setAutoFillBackground(true);
    layout->addWidget(display, row, 0);
    displays.push_back(display);
  }
  box.resize(500, 400);
  box.show();
  QApplication::processEvents();
  double now = 0.0;
  for (auto _ : state) {
    now += 0.2;
    std::size_t row = 0;
    for (const auto& [key, percent] : reading(now)) {
      const double value = key.starts_with("Voltage") ? percent.Value() / 10.0 : percent.Value();
      displays[row++]->display(QString::number(value, 'f', 3));
    }
    QApplication::sendPostedEvents();
  }
}
BENCHMARK(BM_PlainDisplaysShowReading)->Unit(benchmark::kMicrosecond);

}  // namespace

// The Monitoring tab's input history: what it keeps of each reading, for how long and how many,
// that it draws only while on screen, that redrawing its curves alone shows what a whole redraw
// shows, how its scales follow the data, and that the live readings reach it as they reach the
// displays.
#include <QLCDNumber>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <limits>

#include <korlib/vco.h>

#include "app/device_objects.h"
#include "app/main_window.h"
#include "monitoring/input_history_plot.h"
#include "monitoring/monitoring_widget.h"
#include "support/simulated_bench.h"

using orta::InputHistoryPlot;
using orta::test::SimulatedBench;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Kor::AnalogDataStr reading(double va, double vb, double pa, double pb) {
  return {{"Voltage Input Ch A", Kor::Percent(va)},
          {"Voltage Input Ch B", Kor::Percent(vb)},
          {"Processed Value Ch A", Kor::Percent(pa)},
          {"Processed Value Ch B", Kor::Percent(pb)}};
}

// A clock the test moves by hand.
struct FakeClock {
  double now = 1000.0;
  InputHistoryPlot::Clock clock() {
    return [this] { return now; };
  }
};

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The points of the graph of `series`, as the operator sees them plotted.
int plotted_points(InputHistoryPlot& plot, int series) { return plot.graph(series)->dataCount(); }

}  // namespace

class TestInputHistoryPlot : public QObject {
  Q_OBJECT

 private slots:
  void keeps_values_as_the_displays_show_them_data();
  void keeps_values_as_the_displays_show_them();
  void keeps_the_last_minute();
  void keeps_at_most_its_capacity();
  void draws_only_while_on_screen();
  void redrawing_the_curves_alone_shows_what_a_whole_redraw_shows();
  void scales_follow_data_that_leave_them_or_fill_less_than_half();
  void every_point_lies_inside_its_scale_with_a_margin_data();
  void every_point_lies_inside_its_scale_with_a_margin();
  void live_readings_reach_history_and_displays_alike();
};

void TestInputHistoryPlot::keeps_values_as_the_displays_show_them_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("series");
  QTest::addColumn<double>("kept");
  QTest::newRow("voltage A in volts") << "Voltage Input Ch A" << 100.0 << 0 << 10.0;
  QTest::newRow("voltage B in volts") << "Voltage Input Ch B" << -50.0 << 1 << -5.0;
  QTest::newRow("processed A as is") << "Processed Value Ch A" << 42.5 << 2 << 42.5;
  QTest::newRow("processed B as is") << "Processed Value Ch B" << -7.25 << 3 << -7.25;
  QTest::newRow("not a number is a gap") << "Processed Value Ch A" << kNaN << 2 << kNaN;
  QTest::newRow("infinity is a gap")
      << "Voltage Input Ch B" << std::numeric_limits<double>::infinity() << 1 << kNaN;
}

void TestInputHistoryPlot::keeps_values_as_the_displays_show_them() {
  QFETCH(QString, key);
  QFETCH(double, value);
  QFETCH(int, series);
  QFETCH(double, kept);
  FakeClock time;
  InputHistoryPlot plot(nullptr, nullptr, time.clock());
  // An unknown key is ignored, and the series the reading lacks get a gap.
  plot.add_readings({{key.toStdString(), Kor::Percent(value)}, {"Temperature", Kor::Percent(1)}});
  QCOMPARE(plot.readings().size(), std::size_t{1});
  const auto& values = plot.readings().front().values;
  for (int other = 0; other < 4; ++other) {
    const double expected = other == series ? kept : kNaN;
    QVERIFY2(same(values[static_cast<std::size_t>(other)], expected),
             qPrintable(QStringLiteral("series %1: %2").arg(other).arg(values[other])));
  }
}

void TestInputHistoryPlot::keeps_the_last_minute() {
  FakeClock time;
  InputHistoryPlot plot(nullptr, nullptr, time.clock());
  for (int second = 0; second <= 60; ++second) {
    plot.add_readings(reading(second, 0, 0, 0));
    time.now += 1.0;
  }
  // Readings at 0..60 s, now 60 s: all 61 are within the minute.
  time.now -= 1.0;
  plot.add_readings(reading(61, 0, 0, 0));
  QCOMPARE(plot.readings().size(), std::size_t{62});

  // Half a minute later, the readings older than a minute have gone, the newest are kept in
  // order.
  time.now += 30.5;
  plot.add_readings(reading(99, 0, 0, 0));
  QCOMPARE(plot.readings().size(), std::size_t{32});
  QCOMPARE(plot.readings().front().values[0], 3.1);
  QCOMPARE(plot.readings().back().values[0], 9.9);
}

void TestInputHistoryPlot::keeps_at_most_its_capacity() {
  FakeClock time;
  InputHistoryPlot plot(nullptr, nullptr, time.clock());
  // A flood within one second: the bound holds, and what is kept is the newest.
  const int flood = static_cast<int>(InputHistoryPlot::kCapacity) * 3;
  for (int i = 0; i < flood; ++i) {
    plot.add_readings(reading(0, 0, i, 0));
    time.now += 0.001;
  }
  QCOMPARE(plot.readings().size(), InputHistoryPlot::kCapacity);
  QCOMPARE(plot.readings().back().values[2], double(flood - 1));
  QCOMPARE(plot.readings().front().values[2], double(flood - InputHistoryPlot::kCapacity));
}

void TestInputHistoryPlot::draws_only_while_on_screen() {
  FakeClock time;
  QTabWidget tabs;
  tabs.resize(500, 400);
  auto* other = new QWidget;
  auto* plot = new InputHistoryPlot(nullptr, nullptr, time.clock());
  tabs.addTab(other, "Control");
  tabs.addTab(plot, "Monitoring");
  tabs.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tabs));
  QApplication::processEvents();

  // Whole replots and redraws of the curves alone.
  int redraws = 0;
  connect(plot, &QCustomPlot::afterReplot, plot, [&] { ++redraws; });
  connect(plot, &InputHistoryPlot::redrawn, plot, [&] { ++redraws; });
  for (int i = 0; i < 10; ++i) {
    plot->add_readings(reading(i, -i, 2 * i, 0));
    time.now += 0.2;
    QApplication::processEvents();
  }
  QCOMPARE(redraws, 0);
  QCOMPARE(plotted_points(*plot, 0), 0);

  // Shown, it draws what it kept while hidden.
  tabs.setCurrentWidget(plot);
  QTRY_VERIFY(redraws > 0);
  for (int series = 0; series < 4; ++series) QCOMPARE(plotted_points(*plot, series), 10);
  // Time runs to the right edge, now: the newest reading was taken 0.2 s ago.
  QCOMPARE(plot->graph(0)->data()->at(9)->key, -0.2);
  QCOMPARE(plot->graph(1)->data()->at(9)->value, -0.9);

  // On screen it redraws once a second, not for every reading. (Showing queues a redraw of its
  // own besides the one for the data; both are over first.)
  QApplication::processEvents();
  const int before = redraws;
  time.now += 0.5;
  plot->add_readings(reading(50, 50, 50, 50));
  QApplication::processEvents();
  QCOMPARE(redraws, before);
  time.now += 0.5;
  plot->add_readings(reading(60, 60, 60, 60));
  QTRY_VERIFY(redraws > before);
  QCOMPARE(plotted_points(*plot, 3), 12);

  tabs.setCurrentWidget(other);
  QApplication::processEvents();
  const int hidden = redraws;
  plot->add_readings(reading(1, 1, 1, 1));
  QApplication::processEvents();
  QCOMPARE(redraws, hidden);
}

// What the window system holds of a top-level widget: what it last painted, not a fresh render.
QImage on_screen(QWidget& widget) {
  return widget.screen()
      ->grabWindow(widget.winId())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// A steady input on a plot on screen, past its first drawing: its extremes come within the first
// readings, so later readings leave the scales as they are.
struct SteadyPlot {
  FakeClock time;
  InputHistoryPlot plot{nullptr, nullptr, time.clock()};
  int readings = 0;

  SteadyPlot() {
    plot.resize(720, 330);
    plot.show();
  }
  void add(int count, double amplitude = 1.0) {
    static const double kWave[] = {0.0, 1.0, 0.0, -1.0};
    for (int i = 0; i < count; ++i, ++readings) {
      const double x = amplitude * kWave[readings % 4];
      plot.add_readings(reading(60.0 * x, 40.0 * x, 50.0 + 30.0 * x, 50.0 - 20.0 * x));
      time.now += 0.2;
    }
    QApplication::processEvents();
  }
  QCPRange volts() { return plot.graph(0)->valueAxis()->range(); }
  QCPRange percent() { return plot.graph(2)->valueAxis()->range(); }
};

void TestInputHistoryPlot::redrawing_the_curves_alone_shows_what_a_whole_redraw_shows() {
  SteadyPlot steady;
  QVERIFY(QTest::qWaitForWindowExposed(&steady.plot));
  steady.add(100);
  const QImage before = steady.plot.grab().toImage();

  int whole = 0;
  connect(&steady.plot, &QCustomPlot::afterReplot, &steady.plot, [&] { ++whole; });
  steady.add(5);
  // Only the curves were redrawn, and they moved a second to the left.
  QCOMPARE(whole, 0);
  const QImage curves_alone = steady.plot.grab().toImage();
  QVERIFY(curves_alone != before);
  // And the screen shows it: the parts painted again are all that changed.
  QCOMPARE(on_screen(steady.plot), curves_alone.convertToFormat(QImage::Format_RGB32));

  steady.plot.replot(QCustomPlot::rpImmediateRefresh);
  QCOMPARE(whole, 1);
  QVERIFY(steady.plot.grab().toImage() == curves_alone);
}

void TestInputHistoryPlot::scales_follow_data_that_leave_them_or_fill_less_than_half() {
  SteadyPlot steady;
  steady.add(20);
  // Fitted with a margin: voltages within +-6 V, processed values within 20..80 %.
  const QCPRange volts = steady.volts();
  const QCPRange percent = steady.percent();
  QVERIFY(volts.lower < -6.0 && volts.lower > -7.0 && volts.upper > 6.0 && volts.upper < 7.0);
  QVERIFY(percent.lower < 20.0 && percent.upper > 80.0 && percent.size() < 70.0);

  // Smaller swings that still fill most of the scale leave it as it is.
  steady.add(400, 0.8);
  QCOMPARE(steady.volts(), volts);
  QCOMPARE(steady.percent(), percent);

  // A larger swing widens it at the next redraw.
  steady.add(10, 1.5);
  QVERIFY(steady.volts().upper > 9.0 && steady.volts().lower < -9.0);

  // Once the large swing has left the last minute and what is left fills less than half of the
  // scale, the scale narrows to it.
  steady.add(400, 0.3);
  QVERIFY(steady.volts().upper < 2.5 && steady.volts().lower > -2.5);
}

void TestInputHistoryPlot::live_readings_reach_history_and_displays_alike() {
  SimulatedBench bench;
  const Kor::KORSystem system = SimulatedBench::connected_system();
  orta::DeviceObjects objects;
  objects.set_up(system);
  {
    orta::MainWindow window(system, objects.vco.get(), objects.sp.get(), objects.sysf.get(),
                            objects.event_bridge.get());
    auto* monitor = window.tab_monitoring->findChild<orta::MonitoringWidget*>();
    auto* history = window.tab_monitoring->findChild<InputHistoryPlot*>();
    QVERIFY(monitor && history);
    monitor->timer->stop();
    for (int request = 1; request <= 3; ++request) {
      monitor->request_update();
      QTRY_COMPARE(history->readings().size(), std::size_t(request));
    }
    // The last reading kept is the one on the displays.
    const auto& values = history->readings().back().values;
    for (std::size_t series = 0; series < 4; ++series) {
      QLCDNumber* display = monitor->displays.value(InputHistoryPlot::kSeries[series]);
      QCOMPARE(QString::number(values[series], 'f', 3), QString::number(display->value(), 'f', 3));
    }
  }
  objects.stop_monitoring();
}

void TestInputHistoryPlot::every_point_lies_inside_its_scale_with_a_margin_data() {
  QTest::addColumn<QList<double>>("amplitudes");
  QTest::newRow("steady") << QList<double>{1.0};
  QTest::newRow("swings that grow to the old scale's edge") << QList<double>{1.0, 1.1};
  QTest::newRow("swings that grow a little at a time") << QList<double>{1.0, 1.03, 1.06, 1.09};
  QTest::newRow("swings that shrink and grow again") << QList<double>{1.0, 0.6, 1.05};
}

void TestInputHistoryPlot::every_point_lies_inside_its_scale_with_a_margin() {
  QFETCH(QList<double>, amplitudes);
  SteadyPlot steady;
  for (const double amplitude : amplitudes) steady.add(30, amplitude);
  // Redrawn at least a second after the last redraw, so that the last reading is drawn too.
  steady.time.now += 1.0;
  steady.add(1, amplitudes.last());
  for (int series = 0; series < 4; ++series) {
    const QCPRange range = steady.plot.graph(series)->valueAxis()->range();
    const double margin = 0.02 * range.size();
    for (const QCPGraphData& point : *steady.plot.graph(series)->data()) {
      QVERIFY2(range.lower + margin <= point.value && point.value <= range.upper - margin,
               qPrintable(QStringLiteral("series %1: %2 on the scale %3..%4")
                              .arg(series)
                              .arg(point.value)
                              .arg(range.lower)
                              .arg(range.upper)));
    }
  }
}

QTEST_MAIN(TestInputHistoryPlot)
#include "tst_input_history_plot.moc"

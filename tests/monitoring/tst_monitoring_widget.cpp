// The Monitoring tab: its rows, how it shows readings, and the whole path from the timer's
// request through the simulated device, the monitoring thread and the bridge to the displays.
#include <QEvent>
#include <QGridLayout>
#include <QImage>
#include <QLCDNumber>
#include <QLabel>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <korlib/sim.h>
#include <korlib/vco.h>

#include "events/kor_events.h"
#include "monitoring/input_history_plot.h"
#include "monitoring/input_recorder.h"
#include "monitoring/monitoring_widget.h"
#include "monitoring/recording_control.h"
#include "monitoring/vco_event_bridge.h"
#include "monitoring_loop/vco_event_loop.h"
#include "monitoring_loop/vco_event_messages.h"
#include "support/lcd_picture.h"
#include "support/simulated_bench.h"
#include "support/stdout_capture.h"

using Kor::Sim::Fault;
using orta::MonitoringWidget;
using orta::test::SimulatedBench;
using orta::test::StdoutCapture;

namespace {

const QStringList kRows{"Voltage Input Ch A", "Voltage Input Ch B", "Processed Value Ch A",
                        "Processed Value Ch B"};

// What the operator sees on a display, compared with a display of the same settings, size and
// palette that shows `text`.
bool shows(QLCDNumber* display, const QString& text) {
  // Rendering lays out a widget that was never shown; done first, so that the sizes match.
  display->parentWidget()->layout()->activate();
  return orta::test::lcd_picture(*display) == orta::test::plain_lcd_picture(*display, text);
}

QString shown_values(const MonitoringWidget& widget) {
  QStringList values;
  for (const QString& row : kRows) {
    values << QString::number(widget.displays.value(row)->value());
  }
  return values.join(QLatin1String(", "));
}

// The monitor as start-up builds it for a connected simulated device. The widget's timer is
// stopped so that each test asks for readings itself.
struct LiveMonitor {
  LiveMonitor()
      : system(SimulatedBench::connected_system()),
        vco(system),
        waiter(std::make_shared<orta::EventWaiter>()),
        bridge(vco),
        loop(vco, waiter, orta::VCO_EVENT_MESSAGES, bridge),
        widget(&vco, &bridge) {
    widget.timer->stop();
    widget.resize(300, 200);
    waiter->listen_for(orta::event_ids(orta::VCO_EVENT_MESSAGES));
    // Connected after the displays, on the GUI thread: counts readings the displays have taken.
    QObject::connect(&bridge, &orta::VCOEventBridge::voltage_delivered, &widget,
                     [this] { ++emissions; });
    loop.start();
  }
  ~LiveMonitor() { stop(); }

  void stop() {
    loop.stop();
    loop.join();
  }

  // The reading the device holds now, as the displays should show it.
  std::map<QString, QString> device_texts() {
    std::map<QString, QString> texts;
    for (const auto& [key, value] : vco.GetVoltageInputDataStr()) {
      const QString row = QString::fromStdString(key);
      const double shown = row.contains("Voltage") ? value.Value() / 10.0 : value.Value();
      texts[row] = QString::number(shown, 'f', 3);
    }
    return texts;
  }

  bool shows_device_reading() {
    for (const auto& [row, text] : device_texts()) {
      if (!shows(widget.displays.value(row), text)) return false;
    }
    return true;
  }

  static int count(const QString& op) { return SimulatedBench::ops().count(op); }

  SimulatedBench bench;
  Kor::KORSystem system;
  Kor::VCO vco;
  std::shared_ptr<orta::EventWaiter> waiter;
  orta::VCOEventBridge bridge;
  orta::VCOEventLoop loop;
  MonitoringWidget widget;
  int emissions = 0;
};

bool subscribed() { return SimulatedBench::ops().count("VCO.VCOEventSubscribe") == 2; }

// Counts the queued calls (QEvent::MetaCall) that reach the given objects, on any thread's loop.
class QueuedCallCounter : public QObject {
 public:
  explicit QueuedCallCounter(QList<const QObject*> watched) : _watched(std::move(watched)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~QueuedCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && _watched.contains(receiver)) ++calls;
    return false;
  }
  int calls = 0;

 private:
  QList<const QObject*> _watched;
};

}  // namespace

class TestMonitoringWidget : public QObject {
  Q_OBJECT

 private slots:
  void rows_start_at_zero_and_the_timer_runs();
  void trial_mode_asks_nothing();
  void shows_values_data();
  void shows_values();
  void ignores_unknown_keys_and_keeps_rows_whose_key_is_missing();
  void bad_value_leaves_its_row_and_the_rest_are_updated();
  void readings_reach_the_displays();
  void read_failed_events_change_nothing();
  void failed_request_is_written_and_the_next_one_goes_out();
  void failed_data_read_is_written_and_nothing_is_shown();
  void one_hand_over_per_reading_for_every_taker();
  void a_hidden_tab_shows_the_latest_reading_when_shown_again();
};

void TestMonitoringWidget::rows_start_at_zero_and_the_timer_runs() {
  MonitoringWidget widget(nullptr, nullptr);
  widget.resize(300, 200);
  QCOMPARE(widget.title(), "Input Monitoring");
  QCOMPARE(widget.displays.keys().size(), 4);

  auto* grid = qobject_cast<QGridLayout*>(widget.layout());
  QVERIFY(grid != nullptr);
  const QStringList units{"Volts", "Volts", "%", "%"};
  for (int row = 0; row < kRows.size(); ++row) {
    auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
    auto* display = qobject_cast<QLCDNumber*>(grid->itemAtPosition(row, 1)->widget());
    auto* unit = qobject_cast<QLabel*>(grid->itemAtPosition(row, 2)->widget());
    QVERIFY(label && display && unit);
    QCOMPARE(label->text(), kRows[row]);
    QCOMPARE(unit->text(), units[row]);
    QCOMPARE(widget.displays.value(kRows[row]), display);
    QCOMPARE(display->digitCount(), 7);
    QVERIFY(display->smallDecimalPoint());
    QCOMPARE(display->segmentStyle(), QLCDNumber::Flat);
    QVERIFY(shows(display, "0.000"));
  }
  QVERIFY(widget.timer->isActive());
  QVERIFY(!widget.timer->isSingleShot());
  QCOMPARE(widget.timer->interval(), 200);
}

void TestMonitoringWidget::trial_mode_asks_nothing() {
  SimulatedBench bench;
  MonitoringWidget widget(nullptr, nullptr);
  widget.request_update();
  QCOMPARE(SimulatedBench::ops(), QStringList{});
}

void TestMonitoringWidget::shows_values_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("text");
  QTest::newRow("voltage 100.0") << "Voltage Input Ch A" << 100.0 << "10.000";
  QTest::newRow("voltage -50.0") << "Voltage Input Ch B" << -50.0 << "-5.000";
  QTest::newRow("processed 42.5") << "Processed Value Ch A" << 42.5 << "42.500";
  QTest::newRow("processed rounds") << "Processed Value Ch B" << 99.99951 << "100.000";
  QTest::newRow("too long for 3 decimals") << "Processed Value Ch A" << 123456.789 << "123456.8";
  QTest::newRow("whole part too long") << "Processed Value Ch B" << 123456789.0 << "Error";
}

void TestMonitoringWidget::shows_values() {
  QFETCH(QString, key);
  QFETCH(double, value);
  QFETCH(QString, text);
  MonitoringWidget widget(nullptr, nullptr);
  widget.resize(300, 200);
  widget.update_values({{key.toStdString(), Kor::Percent(value)}});
  QVERIFY(shows(widget.displays.value(key), text));
}

void TestMonitoringWidget::ignores_unknown_keys_and_keeps_rows_whose_key_is_missing() {
  MonitoringWidget widget(nullptr, nullptr);
  widget.resize(300, 200);
  widget.update_values({{"Voltage Input Ch A", Kor::Percent(10.0)},
                        {"Voltage Input Ch B", Kor::Percent(20.0)},
                        {"Processed Value Ch A", Kor::Percent(30.0)},
                        {"Processed Value Ch B", Kor::Percent(40.0)}});
  widget.update_values({{"voltage input ch a", Kor::Percent(90.0)},
                        {"Voltage Input Ch C", Kor::Percent(90.0)},
                        {"Processed Value Ch A ", Kor::Percent(90.0)},
                        {"Voltage Input Ch B", Kor::Percent(-20.0)}});
  QCOMPARE(shown_values(widget), "1, -2, 30, 40");
}

void TestMonitoringWidget::bad_value_leaves_its_row_and_the_rest_are_updated() {
  MonitoringWidget widget(nullptr, nullptr);
  widget.resize(300, 200);
  widget.update_values({{"Voltage Input Ch A", Kor::Percent(10.0)}});
  StdoutCapture out;
  widget.update_values(
      {{"Processed Value Ch A", Kor::Percent(std::numeric_limits<double>::infinity())},
       {"Processed Value Ch B", Kor::Percent(55.0)},
       {"Voltage Input Ch A", Kor::Percent(std::nan(""))},
       {"Voltage Input Ch B", Kor::Percent(5.0)}});
  QCOMPARE(shown_values(widget), "1, 0.5, 0, 55");
  QCOMPARE(QString::fromStdString(out.text()),
           "Failed to update Processed Value Ch A: not a finite number\n"
           "Failed to update Voltage Input Ch A: not a finite number\n");
}

void TestMonitoringWidget::readings_reach_the_displays() {
  LiveMonitor monitor;
  QTRY_VERIFY(subscribed());
  monitor.widget.request_update();
  QTRY_COMPARE(monitor.emissions, 1);
  // Nothing asks for another reading, so the device still holds the one that was shown.
  QVERIFY(monitor.shows_device_reading());
  QCOMPARE(SimulatedBench::ops(),
           (QStringList{"System.Connect", "VCO.VCOEventSubscribe", "VCO.VCOEventSubscribe",
                        "VCO.ReadVoltageInput", "VCO.GetVoltageInputDataStr",
                        "VCO.GetVoltageInputDataStr"}));
}

// The read-failed events come first and the loop takes them in order, so once the reading after
// them is shown they have been taken: they fetched nothing and showed nothing.
void TestMonitoringWidget::read_failed_events_change_nothing() {
  StdoutCapture out;
  std::optional<LiveMonitor> monitor(std::in_place);
  QTRY_VERIFY(subscribed());
  Kor::Sim::InjectFault("VCO.ReadVoltageInput",
                        Fault{.kind = Fault::Kind::FailEvent, .text = "", .count = 3});
  for (int i = 0; i < 4; ++i) monitor->widget.request_update();
  QTRY_COMPARE(monitor->emissions, 1);
  QCOMPARE(LiveMonitor::count("VCO.ReadVoltageInput"), 4);
  QCOMPARE(LiveMonitor::count("VCO.GetVoltageInputDataStr"), 1);
  monitor.reset();
  QCOMPARE(out.text(), "");
}

void TestMonitoringWidget::failed_request_is_written_and_the_next_one_goes_out() {
  LiveMonitor monitor;
  Kor::Sim::InjectFault("VCO.ReadVoltageInput",
                        Fault{.kind = Fault::Kind::Throw, .text = "bus error"});
  {
    StdoutCapture out;
    monitor.widget.request_update();
    QCOMPARE(out.text(), "ReadVoltageInput failed: bus error\n");
  }
  QTRY_VERIFY(subscribed());
  monitor.widget.request_update();
  QTRY_COMPARE(monitor.emissions, 1);
  QCOMPARE(LiveMonitor::count("VCO.ReadVoltageInput"), 2);
}

void TestMonitoringWidget::failed_data_read_is_written_and_nothing_is_shown() {
  StdoutCapture out;
  std::optional<LiveMonitor> monitor(std::in_place);
  QTRY_VERIFY(subscribed());
  Kor::Sim::InjectFault("VCO.GetVoltageInputDataStr",
                        Fault{.kind = Fault::Kind::Throw, .text = "checksum"});
  monitor->widget.request_update();
  QTRY_COMPARE(LiveMonitor::count("VCO.GetVoltageInputDataStr"), 1);
  monitor->widget.request_update();
  QTRY_COMPARE(monitor->emissions, 1);
  monitor->stop();
  QCOMPARE(out.text(), "Voltage read error: checksum\n");
}

// The displays, the history and a running recording all take each reading, in that order, from
// one queued call to the GUI thread: each queued call of its own could wake the GUI thread again.
void TestMonitoringWidget::one_hand_over_per_reading_for_every_taker() {
  QTemporaryDir dir;
  LiveMonitor monitor;
  orta::InputHistoryPlot history(&monitor.bridge);
  orta::RecordingControl recording(&monitor.bridge);
  QVERIFY(recording.start_recording(dir.filePath("inputs.csv")));
  // Connected last: which readings the displays and the history hold when it is called.
  QStringList order;
  QObject::connect(&monitor.bridge, &orta::VCOEventBridge::voltage_delivered, &history, [&] {
    order << QStringLiteral("displays %1, history %2")
                 .arg(monitor.emissions)
                 .arg(history.readings().size());
  });
  QTRY_VERIFY(subscribed());
  // Counted from here: what the widgets queued for themselves while being built is done.
  QCoreApplication::sendPostedEvents();
  QueuedCallCounter counter({&monitor.bridge, &monitor.widget, &history, recording.recorder});

  for (int reading = 1; reading <= 3; ++reading) {
    monitor.widget.request_update();
    QTRY_COMPARE(order.size(), reading);
    QCOMPARE(counter.calls, reading);
  }
  recording.stop_recording();
  QCOMPARE(order, (QStringList{"displays 1, history 1", "displays 2, history 2",
                               "displays 3, history 3"}));
  QCOMPARE(recording.recorder->readings_written(), 3);
  // The three took the same reading: the last one, which the device still holds.
  QVERIFY(monitor.shows_device_reading());
  const auto last = monitor.vco.GetVoltageInputDataStr();
  QCOMPARE(history.readings().back().values[2], last.at("Processed Value Ch A").Value());
}

// A display that is not on screen is neither painted nor laid out while readings come; once
// its tab is shown again it shows the latest reading at once, and so does the history.
void TestMonitoringWidget::a_hidden_tab_shows_the_latest_reading_when_shown_again() {
  LiveMonitor monitor;
  QTabWidget tabs;
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(&monitor.widget);
  auto* history = new orta::InputHistoryPlot(&monitor.bridge, page);
  layout->addWidget(history);
  tabs.addTab(new QWidget, QStringLiteral("Control"));
  tabs.addTab(page, QStringLiteral("Monitoring"));
  // The fixture owns the widget: taken back before the tabs delete their pages.
  const auto give_back = qScopeGuard([&] { monitor.widget.setParent(nullptr); });
  tabs.resize(600, 600);
  tabs.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tabs));
  QTRY_VERIFY(subscribed());

  int paints = 0;
  struct PaintCounter : QObject {
    int* paints;
    explicit PaintCounter(int* counter) : paints(counter) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint || event->type() == QEvent::LayoutRequest) ++*paints;
      return false;
    }
  } paint_counter(&paints);
  for (QLCDNumber* display : monitor.widget.displays) display->installEventFilter(&paint_counter);
  monitor.widget.installEventFilter(&paint_counter);

  for (int reading = 1; reading <= 3; ++reading) {
    monitor.widget.request_update();
    QTRY_COMPARE(monitor.emissions, reading);
  }
  QVERIFY(!monitor.widget.isVisible());
  QCOMPARE(paints, 0);
  QCOMPARE(history->graph(0)->dataCount(), 0);

  tabs.setCurrentIndex(1);
  QVERIFY(monitor.widget.isVisible());
  QTRY_VERIFY(paints > 0);
  QVERIFY(monitor.shows_device_reading());
  const QImage on_screen = tabs.grab().toImage();
  for (const auto& [row, text] : monitor.device_texts()) {
    QLCDNumber* display = monitor.widget.displays.value(row);
    const QRect place(display->mapTo(&tabs, QPoint(0, 0)) * on_screen.devicePixelRatio(),
                      display->size() * on_screen.devicePixelRatio());
    // The displays are opaque: what the window shows has no alpha to compare.
    QCOMPARE(on_screen.copy(place).convertToFormat(QImage::Format_RGB32),
             orta::test::plain_lcd_picture(*display, text).convertToFormat(QImage::Format_RGB32));
  }
  QCOMPARE(history->graph(0)->dataCount(), 3);
  const auto last = monitor.vco.GetVoltageInputDataStr();
  QCOMPARE(history->graph(2)->data()->at(2)->value, last.at("Processed Value Ch A").Value());
}

QTEST_MAIN(TestMonitoringWidget)
#include "tst_monitoring_widget.moc"

// Recording the inputs to CSV: a live recording read back line by line against what the
// displays showed, a file that becomes unwritable while recording, one that cannot be written
// at all, and the input history's "Save Data…" in the same form.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLCDNumber>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cmath>
#include <csignal>

#include "app/device_objects.h"
#include "app/main_window.h"
#include "monitoring/input_csv.h"
#include "monitoring/input_history_plot.h"
#include "monitoring/input_recorder.h"
#include "monitoring/monitoring_widget.h"
#include "monitoring/recording_control.h"
#include "monitoring/vco_event_bridge.h"
#include "support/file_dialog_answer.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using orta::InputHistoryPlot;
using orta::InputRecorder;
using orta::RecordingControl;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

const QByteArray kHeader =
    "Time (UTC),Voltage Input Ch A (V),Voltage Input Ch B (V),Processed Value Ch A (%),"
    "Processed Value Ch B (%)";

QList<QByteArray> lines_of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = file.readAll();
  if (!text.endsWith('\n')) return {"(the file does not end in a whole line)"};
  QList<QByteArray> lines = text.split('\n');
  lines.removeLast();
  return lines;
}

QDateTime time_of(const QByteArray& line) {
  return QDateTime::fromString(QString::fromLatin1(line.split(',').value(0)), Qt::ISODateWithMs);
}

// The panel on a live simulated device, as start-up builds it.
struct LivePanel {
  SimulatedBench bench;
  Kor::KORSystem system = SimulatedBench::connected_system();
  orta::DeviceObjects objects;
  std::unique_ptr<orta::MainWindow> window;
  orta::MonitoringWidget* monitor = nullptr;
  RecordingControl* control = nullptr;

  LivePanel() {
    objects.set_up(system);
    window = std::make_unique<orta::MainWindow>(system, objects.vco.get(), objects.sp.get(),
                                                objects.sysf.get(), objects.event_bridge.get());
    // As after the start-up warning, which this window never shows.
    window->tabs->setEnabled(true);
    monitor = window->tab_monitoring->findChild<orta::MonitoringWidget*>();
    control = window->recording;
  }
  ~LivePanel() {
    window.reset();
    objects.stop_monitoring();
  }
  // What the displays show now, in the file's column order and form.
  // What the displays show, to three decimals. A reading just below zero shows "-0.000", whose
  // value is a negative zero, which QByteArray::number writes without its sign.
  QList<QByteArray> displayed() const {
    QList<QByteArray> values;
    for (const char* key : orta::input_csv::kKeys) {
      const double value = monitor->displays.value(QString::fromUtf8(key))->value();
      QByteArray text = QByteArray::number(value, 'f', 3);
      if (std::signbit(value) && !text.startsWith('-')) text.prepend('-');
      values.append(text);
    }
    return values;
  }
};

// Limits the size of the files this process writes, as a full disk would, until it goes.
struct FileSizeLimit {
  rlimit before{};
  explicit FileSizeLimit(rlim_t bytes) {
    // Beyond the limit a write fails with EFBIG; the signal that comes with it is not wanted.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limited{bytes, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
};

}  // namespace

class TestInputRecorder : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
  void a_recording_holds_what_the_displays_showed();
  void a_file_that_becomes_unwritable_stops_the_recording_data();
  void a_file_that_becomes_unwritable_stops_the_recording();
  void a_full_disk_leaves_whole_lines_only();
  void a_file_that_cannot_be_written_is_not_recorded_to_data();
  void a_file_that_cannot_be_written_is_not_recorded_to();
  void closing_while_recording_keeps_what_was_read_and_asks_nothing_data();
  void closing_while_recording_keeps_what_was_read_and_asks_nothing();
  void readings_reach_the_file_within_a_second();
  void save_data_writes_the_history_in_the_same_form();
};

void TestInputRecorder::a_recording_holds_what_the_displays_showed() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("inputs.csv"));
  LivePanel panel;
  ModalAnswerer answerer;
  answerer.arm({orta::test::choose_file(path)});
  const QDateTime started = QDateTime::currentDateTimeUtc();
  panel.control->btn_record->click();
  QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Record Inputs")});
  QCOMPARE(panel.control->btn_record->text(), QStringLiteral("Stop"));

  // Connected after the displays and the recorder, on the GUI thread, so it sees each reading
  // the recorder takes, after both have taken it.
  QList<QList<QByteArray>> shown;
  connect(panel.objects.event_bridge.get(), &orta::VCOEventBridge::voltage_delivered, panel.control,
          [&] { shown.append(panel.displayed()); });
  // A few seconds of the tab's own five readings a second.
  QTRY_VERIFY_WITH_TIMEOUT(panel.control->recorder->readings_written() >= 10, 20000);
  panel.control->btn_record->click();
  const QDateTime stopped = QDateTime::currentDateTimeUtc();
  QCOMPARE(panel.control->btn_record->text(), QStringLiteral("Record\u2026"));

  const QList<QByteArray> lines = lines_of(path);
  QVERIFY(lines.size() >= 11);
  QCOMPARE(lines.first(), kHeader);
  QDateTime previous = started;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split(',');
    QCOMPARE(fields.size(), 5);
    const QDateTime time = time_of(lines[i]);
    QVERIFY2(time.isValid() && time.timeSpec() == Qt::UTC, lines[i].constData());
    // Rising, or equal for two readings that reach the panel in the same millisecond.
    QVERIFY2(time >= previous && time <= stopped, lines[i].constData());
    previous = time;
    QVERIFY(i - 1 < shown.size());
    QCOMPARE(fields.mid(1), shown[i - 1]);
  }
}

void TestInputRecorder::a_file_that_becomes_unwritable_stops_the_recording_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("what_happened");
  QTest::addColumn<QString>("kept");  // %1: the readings written, as "N readings"
  QTest::newRow("removed") << "remove"
                           << "the file was deleted"
                           << "The %1 written to it went with it.";
  QTest::newRow("replaced") << "replace"
                            << "another file has taken its name"
                            << "The %1 written until then are no longer in the file of that name.";
  QTest::newRow("disk full") << "limit"
                             << "the file has reached the largest size allowed (File too large)"
                             << "The file holds the %1 written until then, each on a whole line.";
}

void TestInputRecorder::a_file_that_becomes_unwritable_stops_the_recording() {
  QFETCH(QString, how);
  QFETCH(QString, what_happened);
  QFETCH(QString, kept);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("inputs.csv"));
  LivePanel panel;
  int taken = 0;
  connect(panel.objects.event_bridge.get(), &orta::VCOEventBridge::voltage_delivered, panel.control,
          [&] { ++taken; });
  QVERIFY(panel.control->start_recording(path));
  InputRecorder* recorder = panel.control->recorder;
  QTRY_VERIFY_WITH_TIMEOUT(recorder->readings_written() >= 2, 20000);
  panel.monitor->timer->stop();
  // Every reading taken is in the file: the recording's thread has nothing left to write.
  QTRY_COMPARE_WITH_TIMEOUT(recorder->readings_written(), qint64{taken}, 10000);

  ModalAnswerer answerer;
  answerer.arm();
  std::unique_ptr<FileSizeLimit> limit;
  if (how == QLatin1String("remove")) {
    QVERIFY(QFile::remove(path));
  } else if (how == QLatin1String("replace")) {
    QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    QFile other(path);
    QVERIFY(other.open(QIODevice::WriteOnly));
  } else {
    limit = std::make_unique<FileSizeLimit>(static_cast<rlim_t>(QFileInfo(path).size()));
  }
  const QList<QByteArray> lines_before = lines_of(path);
  const qint64 written = recorder->readings_written();
  panel.monitor->request_update();
  QTRY_VERIFY_WITH_TIMEOUT(!recorder->is_recording(), 10000);
  QVERIFY(answerer.wait_for(1, 10000));
  limit.reset();

  QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Recording Stopped")});
  QCOMPARE(answerer.seen().first().text,
           QStringLiteral("Recording to %1 stopped: %2.\n%3")
               .arg(path, what_happened, kept.arg(QStringLiteral("%1 readings").arg(written))));
  QCOMPARE(panel.control->btn_record->text(), QStringLiteral("Record\u2026"));
  QCOMPARE(panel.control->lbl_status->text(), QStringLiteral("Not recording"));
  // What was written before stays, in whole lines.
  if (how == QLatin1String("limit")) {
    QCOMPARE(lines_of(path), lines_before);
    QCOMPARE(lines_before.size(), 1 + written);
  } else if (how == QLatin1String("replace")) {
    QCOMPARE(lines_of(path + QStringLiteral(".old")).size(), 1 + written);
  }
}

// A full disk in the middle of a line: the lines written whole stay, the torn one is cut off
// again, and the box counts the lines the file holds.
void TestInputRecorder::a_full_disk_leaves_whole_lines_only() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("inputs.csv"));
  InputRecorder recorder;
  QSignalSpy stopped(&recorder, &InputRecorder::stopped_by_failure);
  QCOMPARE(recorder.start(path), QString());
  const Kor::AnalogDataStr reading{{"Voltage Input Ch A", Kor::Percent(12.5)}};
  for (int i = 0; i < 2; ++i) recorder.record(reading);
  recorder.flush();
  QTRY_COMPARE_WITH_TIMEOUT(recorder.readings_written(), qint64{2}, 10000);
  const qint64 size = QFileInfo(path).size();
  const qint64 line = (size - kHeader.size() - 1) / 2;
  // Room for one more line and a half.
  FileSizeLimit limit(static_cast<rlim_t>(size + line + line / 2));
  for (int i = 0; i < 3; ++i) recorder.record(reading);
  recorder.flush();
  QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 10000);

  QCOMPARE(stopped.first().at(1).toString(),
           QStringLiteral("the file has reached the largest size allowed (File too large)"));
  QCOMPARE(
      stopped.first().at(2).toString(),
      QStringLiteral("The file holds the 3 readings written until then, each on a whole line."));
  const QList<QByteArray> lines = lines_of(path);
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines.last().split(',').mid(1), (QList<QByteArray>{"1.250", "", "", ""}));
  QVERIFY(!recorder.is_recording());
}

void TestInputRecorder::a_file_that_cannot_be_written_is_not_recorded_to_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("reason");
  QTest::newRow("disk full") << "/dev/full"
                             << "No space left on device";
  QTest::newRow("no such folder") << "/no/such/folder/inputs.csv"
                                  << "No such file or directory";
}

void TestInputRecorder::a_file_that_cannot_be_written_is_not_recorded_to() {
  QFETCH(QString, path);
  QFETCH(QString, reason);
  LivePanel panel;
  ModalAnswerer answerer;
  answerer.arm();
  QVERIFY(!panel.control->start_recording(path));
  QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Recording Failed")});
  QCOMPARE(answerer.seen().last().text,
           QStringLiteral("Could not record to %1: %2").arg(path, reason));
  QVERIFY(!panel.control->recorder->is_recording());
  QCOMPARE(panel.control->btn_record->text(), QStringLiteral("Record\u2026"));
}

void TestInputRecorder::closing_while_recording_keeps_what_was_read_and_asks_nothing_data() {
  QTest::addColumn<bool>("file_removed");
  QTest::newRow("file in place") << false;
  QTest::newRow("file removed") << true;
}

// The window closes (and its panels go) while a recording runs: the readings taken since the
// last write reach the file, and a file that has gone in the meantime shows no box, since the
// panel is going away.
void TestInputRecorder::closing_while_recording_keeps_what_was_read_and_asks_nothing() {
  QFETCH(bool, file_removed);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("inputs.csv"));
  LivePanel panel;
  QVERIFY(panel.control->start_recording(path));
  // A reading taken and not yet written: the flush timer writes once a second.
  int taken = 0;
  connect(panel.objects.event_bridge.get(), &orta::VCOEventBridge::voltage_delivered, panel.control,
          [&] { ++taken; });
  QTRY_VERIFY_WITH_TIMEOUT(taken >= 1, 20000);
  if (file_removed) QVERIFY(QFile::remove(path));
  ModalAnswerer answerer;
  answerer.arm();
  panel.window.reset();
  QCOMPARE(answerer.titles(), QStringList{});
  if (!file_removed) {
    // The header and every reading taken, none left behind.
    QCOMPARE(lines_of(path).size(), 1 + taken);
  }
}

void TestInputRecorder::readings_reach_the_file_within_a_second() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("inputs.csv"));
  InputRecorder recorder;
  QCOMPARE(recorder.start(path), QString());
  QCOMPARE(lines_of(path), QList<QByteArray>{kHeader});
  recorder.record(
      {{"Voltage Input Ch A", Kor::Percent(12.5)}, {"Processed Value Ch B", Kor::Percent(-3.25)}});
  // The flush timer writes it, with no call of the test's.
  QTRY_COMPARE_WITH_TIMEOUT(lines_of(path).size(), 2, 5000);
  QCOMPARE(lines_of(path).last().split(',').mid(1), (QList<QByteArray>{"1.250", "", "", "-3.250"}));
}

void TestInputRecorder::save_data_writes_the_history_in_the_same_form() {
  double now = 500.0;
  InputHistoryPlot plot(nullptr, nullptr, [&] { return now; });
  for (int i = 0; i < 5; ++i) {
    plot.add_readings({{"Voltage Input Ch A", Kor::Percent(10.0 * i)},
                       {"Voltage Input Ch B", Kor::Percent(-5.0)},
                       {"Processed Value Ch A", Kor::Percent(42.5)},
                       {"Processed Value Ch B", Kor::Percent(i)}});
    now += 0.2;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("history.csv"));
  const QDateTime before = QDateTime::currentDateTimeUtc();
  QVERIFY(plot.save_data(path));
  const QDateTime after = QDateTime::currentDateTimeUtc();
  const QList<QByteArray> lines = lines_of(path);
  QCOMPARE(lines.size(), 6);
  QCOMPARE(lines.first(), kHeader);
  // The last reading came 0.2 s before the save, each one 0.2 s after the one before.
  QCOMPARE(lines[5].split(',').mid(1), (QList<QByteArray>{"4.000", "-0.500", "42.500", "4.000"}));
  for (int i = 2; i <= 5; ++i) QCOMPARE(time_of(lines[i - 1]).msecsTo(time_of(lines[i])), 200);
  const QDateTime last = time_of(lines[5]);
  QVERIFY2(before.addMSecs(-200) <= last && last <= after.addMSecs(-200), lines[5].constData());
  QVERIFY(!plot.save_data(dir.filePath(QStringLiteral("no/such/folder.csv"))));
}

QTEST_MAIN(TestInputRecorder)
#include "tst_input_recorder.moc"

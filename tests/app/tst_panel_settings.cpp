// What the panel remembers between runs: a round trip through a scratch settings file, and a
// file whose values are damaged, foreign or out of place, each ignored on its own.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/panel_settings.h"
#include "compensation/compensation_widget.h"
#include "monitoring/recording_control.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using orta::MainWindow;
using orta::PanelSettings;

namespace {

// Smaller than the 900x700 that the tests restore, so a restore that does nothing shows up in the
// size comparison. Since the window may come out larger than this, the tests read the actual size
// back instead of comparing with this constant.
constexpr QSize kFirstSize(500, 600);

// A trial-mode window as start-up shows it: shown, then resized to its first size (or the least
// that shows its panels whole).
struct ShownWindow {
  // Trial mode runs without a device, so the system's objects are null. The answerer has to be
  // armed before show(), or the modal warning would have nobody to close it.
  ShownWindow() : window(orta::trial_mode, nullptr, nullptr, nullptr, nullptr) {
    // The start-up warning is closed as soon as it opens.
    answerer.arm();
    window.show();
    window.resize(kFirstSize);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // From here on no warning stands in front of the window, and its size and position can be read
    // as the starting values.
    QVERIFY(answerer.wait_for(1));
  }
  // Declared before the window and therefore destroyed after it: it is still there for anything
  // modal that opens while the window goes.
  orta::test::ModalAnswerer answerer;
  MainWindow window;
  orta::CompensationWidget* compensation() {
    return qobject_cast<orta::CompensationWidget*>(window.tab_comp);
  }
};

// The good values that each row of the bad-value table spoils one of.
struct Scratch {
  // Deletes the folder and its contents on destruction. The tests declare Scratch ahead of the
  // QSettings on its file, so the settings object is gone before the folder is.
  QTemporaryDir dir;
  QString lut_folder() const { return dir.filePath(QStringLiteral("luts")); }
  QString recording_folder() const { return dir.filePath(QStringLiteral("recordings")); }
  QString file() const { return dir.filePath(QStringLiteral("panel.conf")); }
  Scratch() {
    // Both folders must really exist, because a remembered folder that is missing is dropped on
    // restore, as the "LUT folder gone" row expects.
    QDir(dir.path()).mkdir(QStringLiteral("luts"));
    QDir(dir.path()).mkdir(QStringLiteral("recordings"));
  }
  // The file as this program writes it, with `key` holding `raw` instead.
  void write(const QString& key = {}, const QByteArray& raw = {}) const {
    // Keys of one group stay next to each other, because the loop below writes a header only when
    // the group changes.
    QList<std::pair<QString, QByteArray>> lines = {
        {QStringLiteral("window/size"), "@Size(900 700)"},
        {QStringLiteral("window/position"), "@Point(30 20)"},
        {QStringLiteral("window/tab"), "Advanced"},
        {QStringLiteral("compensation/lut_folder"), lut_folder().toUtf8()},
        {QStringLiteral("monitoring/recording_folder"), recording_folder().toUtf8()},
        {QStringLiteral("device/port"), "SIM1"}};
    QByteArray text;
    QByteArray section;
    for (auto [name, value] : lines) {
      // The replacement goes in unescaped, so a row controls the exact INI text. A key that
      // matches none of the six names leaves every value good, which is also what the default
      // empty key does.
      if (name == key) value = raw;
      const QByteArray group = name.section(QLatin1Char('/'), 0, 0).toUtf8();
      // "window/size" comes first and writes "[window]" and "size=@Size(900 700)";
      // "window/position" has the same group and adds just "position=@Point(30 20)".
      if (group != section) text += "[" + group + "]\n";
      section = group;
      text += name.section(QLatin1Char('/'), 1).toUtf8() + "=" + value + "\n";
    }
    // The file is closed when this local goes out of scope, so the whole text is on disk before a
    // test opens QSettings on it.
    QFile out(file());
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(text);
  }
};

}  // namespace

class TestPanelSettings : public QObject {
  Q_OBJECT

 private slots:
  void round_trip_through_a_settings_file();
  void each_bad_value_is_ignored_alone_data();
  void each_bad_value_is_ignored_alone();
  void a_file_of_nonsense_starts_with_the_defaults();
  void dialog_selects_the_remembered_device_when_listed_data();
  void dialog_selects_the_remembered_device_when_listed();
};

void TestPanelSettings::round_trip_through_a_settings_file() {
  Scratch scratch;
  {
    // The block ends the first window and its store, leaving the second window nothing to restore
    // from but the settings under the scratch path.
    ShownWindow shown;
    shown.window.resize(900, 700);
    shown.window.move(30, 20);
    shown.window.tabs->setCurrentWidget(shown.window.tab_comp);
    shown.compensation()->set_lut_folder(scratch.lut_folder());
    shown.window.recording->set_folder(scratch.recording_folder());
    QSettings store(scratch.file(), QSettings::IniFormat);
    PanelSettings settings(store);
    shown.window.remember(settings);
    settings.set_device_port(QStringLiteral("SIM1"));
    // Comes last, after the window's values and the separately set port are both in.
    settings.save();
  }
  QSettings store(scratch.file(), QSettings::IniFormat);
  const PanelSettings settings(store);
  ShownWindow shown;
  shown.window.restore(settings);
  QCOMPARE(shown.window.size(), QSize(900, 700));
  QCOMPARE(shown.window.pos(), QPoint(30, 20));
  QCOMPARE(shown.window.tabs->currentWidget(), shown.window.tab_comp);
  QCOMPARE(shown.compensation()->lut_folder(), scratch.lut_folder());
  QCOMPARE(shown.window.recording->folder(), scratch.recording_folder());
  QCOMPARE(settings.device_port(), std::optional<QString>(QStringLiteral("SIM1")));
}

void TestPanelSettings::each_bad_value_is_ignored_alone_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QByteArray>("raw");
  QTest::newRow("size too small") << "window/size" << QByteArray("@Size(10 10)");
  QTest::newRow("size too large") << "window/size" << QByteArray("@Size(90000 600)");
  QTest::newRow("size not a size") << "window/size" << QByteArray("banana");
  // Each position row spoils one coordinate: here x is -9000 with an ordinary y, in the next row y
  // is -300 with an ordinary x.
  QTest::newRow("position off every screen") << "window/position" << QByteArray("@Point(-9000 20)");
  QTest::newRow("title bar above the screen") << "window/position" << QByteArray("@Point(30 -300)");
  // Well formed, but QSettings decodes it as a QSize, so the type has to be checked as well as the
  // syntax.
  QTest::newRow("position not a point") << "window/position" << QByteArray("@Size(30 20)");
  QTest::newRow("tab that does not exist") << "window/tab" << QByteArray("Telemetry");
  QTest::newRow("tab by index, as an older layout") << "window/tab" << QByteArray("3");
  QTest::newRow("LUT folder gone") << "compensation/lut_folder" << QByteArray("/no/such/folder");
  QTest::newRow("LUT folder relative") << "compensation/lut_folder" << QByteArray("examples");
  // QSettings reads an unquoted comma as a separator and returns a string list, not one path.
  QTest::newRow("recording folder a list")
      << "monitoring/recording_folder" << QByteArray("/tmp, /var");
  QTest::newRow("port far too long") << "device/port" << QByteArray(5000, 'x');
  QTest::newRow("port empty") << "device/port" << QByteArray("");
}

// Every comparison expects the starting value if the row spoiled that key, and the good value
// otherwise. For "size too small" the size stays at first_size, while position (30, 20), the
// Advanced tab, both folders and SIM1 must still come through.
void TestPanelSettings::each_bad_value_is_ignored_alone() {
  QFETCH(QString, key);
  QFETCH(QByteArray, raw);
  Scratch scratch;
  scratch.write(key, raw);
  QSettings store(scratch.file(), QSettings::IniFormat);
  const PanelSettings settings(store);
  ShownWindow shown;
  // Taken before restore(), since the platform chooses where a new window appears.
  const QPoint first_position = shown.window.pos();
  const QSize first_size = shown.window.size();
  shown.window.restore(settings);

  const bool size_bad = key == QLatin1String("window/size");
  QCOMPARE(shown.window.size(), size_bad ? first_size : QSize(900, 700));
  QCOMPARE(shown.window.pos(),
           key == QLatin1String("window/position") ? first_position : QPoint(30, 20));
  QCOMPARE(shown.window.tabs->currentWidget(), key == QLatin1String("window/tab")
                                                   ? shown.window.tab_control
                                                   : shown.window.tab_advanced);
  QCOMPARE(shown.compensation()->lut_folder(),
           key == QLatin1String("compensation/lut_folder") ? QString() : scratch.lut_folder());
  QCOMPARE(shown.window.recording->folder(), key == QLatin1String("monitoring/recording_folder")
                                                 ? QString()
                                                 : scratch.recording_folder());
  QCOMPARE(settings.device_port(), key == QLatin1String("device/port")
                                       ? std::nullopt
                                       : std::optional<QString>(QStringLiteral("SIM1")));
}

void TestPanelSettings::a_file_of_nonsense_starts_with_the_defaults() {
  Scratch scratch;
  QFile out(scratch.file());
  QVERIFY(out.open(QIODevice::WriteOnly));
  // The last entry is a size cut off after its bracket, so damage also reaches a key that the
  // panel reads.
  static constexpr char kNonsense[] = "\xff\xfe[[[\0\0=\n=size\n[window]\nsize=@Size(\n";
  // The length is given explicitly because the text contains null bytes: a string function would
  // stop after the first five. The subtraction drops the literal's own terminator.
  out.write(kNonsense, sizeof kNonsense - 1);
  out.close();
  QSettings store(scratch.file(), QSettings::IniFormat);
  const PanelSettings settings(store);
  ShownWindow shown;
  const QPoint first_position = shown.window.pos();
  const QSize first_size = shown.window.size();
  shown.window.restore(settings);
  QCOMPARE(shown.window.size(), first_size);
  QCOMPARE(shown.window.pos(), first_position);
  QCOMPARE(shown.window.tabs->currentWidget(), shown.window.tab_control);
  QCOMPARE(settings.device_port(), std::nullopt);
}

void TestPanelSettings::dialog_selects_the_remembered_device_when_listed_data() {
  QTest::addColumn<QString>("remembered");
  QTest::addColumn<QString>("selected");
  QTest::newRow("listed second") << "LAB2"
                                 << "LAB2  |  Orta";
  QTest::newRow("not listed: the first") << "LAB9"
                                         << "SIM0  |  Orta";
  // A remembered port has to match whole: "LAB" begins "LAB2" but must not select it.
  QTest::newRow("only a part of a port: the first") << "LAB"
                                                    << "SIM0  |  Orta";
}

void TestPanelSettings::dialog_selects_the_remembered_device_when_listed() {
  QFETCH(QString, remembered);
  QFETCH(QString, selected);
  Kor::Sim::SystemSpec lab;
  lab.port = "LAB2";
  // Set up before the dialog, which fills its list on construction. The default device is SIM0 and
  // comes first, which makes it the fallback.
  orta::test::SimulatedBench bench({Kor::Sim::SystemSpec{}, lab});
  orta::DeviceSelectDialog dialog(nullptr, remembered);
  QCOMPARE(dialog.cmb->currentText(), selected);
  // A rescan selects it again.
  dialog.cmb->setCurrentIndex(dialog.cmb->count() - 1 - dialog.cmb->currentIndex());
  // With two entries the line above moved the selection to the other one (1 to 0, or 0 to 1), so a
  // rescan that left the selection alone would fail the comparison.
  dialog.rescan();
  QCOMPARE(dialog.cmb->currentText(), selected);
}

QTEST_MAIN(TestPanelSettings)
#include "tst_panel_settings.moc"

// Where the program looks for its data files, and that the icon is used only when it is there.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/resource_path.h"
#include "support/simulated_bench.h"

using orta::test::SimulatedBench;

namespace {

// Restores ORTA_RESOURCE_DIR when a test is done with it.
class ResourceDirOverride {
 public:
  // The value is read from the process environment, so it has to be in place before the code under
  // test looks up its directory. Anything built while this object lives sees it.
  explicit ResourceDirOverride(const QString& dir) { qputenv("ORTA_RESOURCE_DIR", dir.toUtf8()); }
  // The variable is removed, so whatever runs after the scope sees it unset.
  ~ResourceDirOverride() { qunsetenv("ORTA_RESOURCE_DIR"); }
  ResourceDirOverride(const ResourceDirOverride&) = delete;
  ResourceDirOverride& operator=(const ResourceDirOverride&) = delete;
};

}  // namespace

class TestResourcePath : public QObject {
  Q_OBJECT

 private slots:
  void resource_directory_data();
  void resource_directory();
  void resource_path_joins_without_checking();
  void icon_only_when_present_data();
  void icon_only_when_present();
};

void TestResourcePath::resource_directory_data() {
  QTest::addColumn<QString>("override_dir");
  QTest::addColumn<bool>("installed");
  QTest::addColumn<QString>("expected");  // relative to the fake prefix unless absolute

  QTest::newRow("launcher's directory first") << "/opt/unpacked" << true << "/opt/unpacked";
  // This row and the next differ only in the installed flag and the expected result, so the choice
  // between them hangs on whether the share directory exists.
  QTest::newRow("installed tree") << "" << true << "share/orta-control-panel";
  QTest::newRow("beside the executable") << "" << false << "bin";
}

void TestResourcePath::resource_directory() {
  QFETCH(QString, override_dir);
  QFETCH(bool, installed);
  QFETCH(QString, expected);
  QTemporaryDir prefix;
  QVERIFY(QDir(prefix.path()).mkpath("bin"));
  if (installed) {
    QVERIFY(QDir(prefix.path()).mkpath("share/orta-control-panel"));
  }

  const QString dir = orta::resource_directory(override_dir, prefix.filePath("bin"));

  // The prefix is a new temporary directory on every run, so a relative expectation such as "bin"
  // is joined to it here, while "/opt/unpacked" is compared as it stands.
  QCOMPARE(dir, QDir::isAbsolutePath(expected) ? expected : prefix.filePath(expected));
}

void TestResourcePath::resource_path_joins_without_checking() {
  {
    // The inner block ends the override before the second check, which needs the variable unset to
    // reach the fallback beside the executable.
    ResourceDirOverride unpacked("/tmp/orta-unpacked-nowhere");
    QCOMPARE(orta::resource_path("Quorix.ico"), "/tmp/orta-unpacked-nowhere/Quorix.ico");
  }
  QCOMPARE(orta::resource_path("missing.dat"),
           QDir(QCoreApplication::applicationDirPath()).filePath("missing.dat"));
}

void TestResourcePath::icon_only_when_present_data() {
  QTest::addColumn<bool>("present");
  QTest::newRow("icon file present") << true;
  QTest::newRow("icon file absent") << false;
}

void TestResourcePath::icon_only_when_present() {
  QFETCH(bool, present);
  SimulatedBench bench;
  QTemporaryDir resources;
  if (present) {
    QVERIFY(QFile::copy(ORTA_TEST_ICON, resources.filePath("Quorix.ico")));
  }
  // The override must come before the dialog and the window are built, because both icons are
  // checked without anything else being set on them. When the icon was not copied, the directory
  // is empty.
  ResourceDirOverride unpacked(resources.path());

  orta::DeviceSelectDialog dialog;
  orta::MainWindow window(orta::trial_mode, nullptr, nullptr, nullptr, nullptr);

  QCOMPARE(dialog.windowIcon().isNull(), !present);
  QCOMPARE(window.windowIcon().isNull(), !present);
}

QTEST_MAIN(TestResourcePath)
#include "tst_resource_path.moc"

// The control panel's command line, run as a process: help and version answer without a window
// (and without a display), a bad argument is refused, and --port connects straight to a device
// when a scan finds it, else opens the device dialog as usual.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The process is ended by the test's limit if it hangs; no assertion accepts that status.
constexpr int kLimitMs = 30000;

// The program's environment: simulated devices with memory of their own, settings in a scratch
// folder, so that the run touches nothing of the machine's.
QProcessEnvironment environment(const QTemporaryDir& scratch) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KOR_SIM_STATE_DIR"), scratch.filePath(QStringLiteral("state")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
  // Qt complains on standard error about a missing one; the scratch folder is private enough.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
  env.remove(QStringLiteral("KOR_SIM_SYSTEMS"));
  env.remove(QStringLiteral("KOR_NET_HOSTS"));
  env.remove(QStringLiteral("KOR_SIM_TRACE"));
  return env;
}

struct Run {
  int status = -1;
  QString out;
  QString err;
};

Run run(const QStringList& arguments, const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(PANEL_PROGRAM), arguments);
  Run result;
  if (!process.waitForFinished(kLimitMs)) {
    process.kill();
    process.waitForFinished();
    return result;
  }
  result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  result.err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

}  // namespace

class TestCommandLine : public QObject {
  Q_OBJECT

 private slots:
  void help_and_version_answer_without_a_display_data();
  void help_and_version_answer_without_a_display();
  void bad_arguments_are_refused_data();
  void bad_arguments_are_refused();
  void port_connects_at_once_or_falls_back_to_the_dialog_data();
  void port_connects_at_once_or_falls_back_to_the_dialog();
};

void TestCommandLine::help_and_version_answer_without_a_display_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QStringList>("printed");
  QTest::newRow("--help") << QStringList{"--help"}
                          << QStringList{"Usage: orta-control-panel [options]", "--port <text>",
                                         "--version", "-platform", "OrtaControlPanel.conf"};
  QTest::newRow("-h") << QStringList{"-h"} << QStringList{"Usage: orta-control-panel [options]"};
  QTest::newRow("--version") << QStringList{"--version"}
                             << QStringList{"orta-control-panel " ORTA_VERSION "\n", "korlib "};
  QTest::newRow("--version beside a Qt option")
      << QStringList{"-platform", "xcb", "--version"}
      << QStringList{"orta-control-panel " ORTA_VERSION "\n"};
}

void TestCommandLine::help_and_version_answer_without_a_display() {
  QFETCH(QStringList, arguments);
  QFETCH(QStringList, printed);
  QTemporaryDir scratch;
  QProcessEnvironment env = environment(scratch);
  // A window would need a display: with none, a QApplication would end the process at once.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  const Run result = run(arguments, env);
  QCOMPARE(result.err, QString());
  QCOMPARE(result.status, 0);
  for (const QString& text : printed) {
    QVERIFY2(result.out.contains(text), qPrintable(text + " missing from:\n" + result.out));
  }
}

void TestCommandLine::bad_arguments_are_refused_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("complaint");
  QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
  QTest::newRow("port without text") << QStringList{"--port"} << "Missing value after '--port'.";
  QTest::newRow("empty port") << QStringList{"--port", ""} << "--port needs a text";
  QTest::newRow("stray argument") << QStringList{"SIM0"} << "unexpected argument 'SIM0'";
}

void TestCommandLine::bad_arguments_are_refused() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, complaint);
  QTemporaryDir scratch;
  QProcessEnvironment env = environment(scratch);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  const Run result = run(arguments, env);
  QCOMPARE(result.status, 2);
  QCOMPARE(result.err, QStringLiteral("orta-control-panel: %1\nTry 'orta-control-panel --help' "
                                      "for more information.\n")
                           .arg(complaint));
}

void TestCommandLine::port_connects_at_once_or_falls_back_to_the_dialog_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("first_dialog");
  QTest::addColumn<QString>("connected");
  // The start-up warning is the first dialog of a run whose device was connected at once.
  QTest::newRow("part of the second port") << "AB"
                                           << "Warning"
                                           << "LAB2";
  QTest::newRow("whole first port") << "SIM0"
                                    << "Warning"
                                    << "SIM0";
  QTest::newRow("case matters") << "lab"
                                << "Select Orta / Keth Device"
                                << "";
  QTest::newRow("no such port") << "NOPE"
                                << "Select Orta / Keth Device"
                                << "";
  // A Keth is never connected by the panel, whatever its port.
  QTest::newRow("port of a Keth") << "KETH"
                                  << "Select Orta / Keth Device"
                                  << "";
}

void TestCommandLine::port_connects_at_once_or_falls_back_to_the_dialog() {
  QFETCH(QString, port);
  QFETCH(QString, first_dialog);
  QFETCH(QString, connected);
  QTemporaryDir scratch;
  const QString trace = scratch.filePath(QStringLiteral("trace.log"));
  QProcessEnvironment env = environment(scratch);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("KOR_SIM_SYSTEMS"),
             QStringLiteral("Orta;Orta:port=LAB2;Keth:port=KETH1"));
  env.insert(QStringLiteral("KOR_SIM_TRACE"), trace);
  // Reports the first dialog painted and ends the process there.
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DIALOG_PROBE));
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
  const Run result = run({QStringLiteral("--port"), port}, env);
  QVERIFY2(result.out.contains(QStringLiteral("dialog: ") + first_dialog + QLatin1Char('\n')),
           qPrintable(result.out + result.err));

  QFile file(trace);
  QString commands;
  if (file.open(QIODevice::ReadOnly)) commands = QString::fromUtf8(file.readAll());
  const auto connects = [&](const QString& system) {
    return commands.count(QLatin1Char(' ') + system + QStringLiteral(" System.Connect"));
  };
  // The dialog connects, then start-up connects once more.
  for (const QString& system : {QStringLiteral("SIM0"), QStringLiteral("LAB2")}) {
    QCOMPARE(connects(system), system == connected ? 2 : 0);
  }
}

QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"

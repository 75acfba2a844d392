// The kor-setup program as a shell runs it: its commands, what it prints, what it sends (the
// simulated devices' command trace) and its exit status.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A setup that is only partly applied counts as not done, as does a file that is refused; 2 is for
// mistakes in the command line itself.
constexpr int kDone = 0;
constexpr int kNotDone = 1;
constexpr int kBadArguments = 2;

// As long as status is -1 no test can pass on it, which is how a run that did not end normally
// shows up.
struct Run {
  int status = -1;
  QString out;
  QString err;
  QStringList sent;  // the commands the devices received, "VCO.Route(CH1_FREQUENCY, A) ok"
};

// A setup that an Orta takes whole; on the single-channel Keth the channel 2 settings and the
// lowest frequencies are refused by the device.
const QByteArray kBench = R"({
  "format": "orta-setup",
  "version": 1,
  "settings": {
    "frequency_range": {"ch1": {"lower": 2, "upper": 120}, "ch2": {"lower": 40, "upper": 120}},
    "routing": {"CH1_AMPLITUDE": {"input": "A", "mode": "HOLD"}},
    "dds_power": 42.5,
    "wipers": {"ch1": 80, "ch2": 80},
    "digital_gain": "X4"
  }
})";

// Keeps the setup files, the simulator's state and its trace in one temporary directory. Files and
// state last from run to run for as long as the object lives, which lets one test write a file,
// change it and apply it; the trace is started afresh each time.
class Tool {
 public:
  // QVERIFY returns only from the function it stands in, so a failure here or in write() is
  // recorded while the calling test goes on.
  Tool() { QVERIFY(_dir.isValid()); }

  QString path(const QString& name) const { return _dir.filePath(name); }

  void write(const QString& name, const QByteArray& content) const {
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  // Runs the program to its end and then reads the trace, so that a test can compare what was
  // printed with what the devices were sent.
  Run run(const QStringList& arguments, const QString& systems = QStringLiteral("Orta")) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KOR_SIM_SYSTEMS", systems);
    environment.insert("KOR_SIM_STATE_DIR", path("state"));
    const QString trace = path("trace.log");
    // A run that sends nothing may leave no trace of its own; without the removal, the commands of
    // the run before would be read as its own.
    QFile::remove(trace);
    environment.insert("KOR_SIM_TRACE", trace);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KOR_SETUP_PROGRAM), arguments);
    // This also covers a program that could not be started, for which the wait fails too.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
      process.kill();
      process.waitForFinished();
      return {};
    }
    Run result{process.exitCode(),
               QString::fromUtf8(process.readAllStandardOutput()),
               QString::fromUtf8(process.readAllStandardError()),
               {}};
    QFile file(trace);
    // No trace file means that no command was sent, and the list stays empty.
    if (file.open(QIODevice::ReadOnly)) {
      // The command is everything from the third word on, so the spaces between its arguments
      // survive: "T SIM0 VCO.Route(CH1_AMPLITUDE, A) ok" gives "VCO.Route(CH1_AMPLITUDE, A) ok".
      for (const QString& line :
           QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // Time stamp and port first; the scan's and the connection's own commands are left out.
        const QString command = line.section(QLatin1Char(' '), 2);
        // The dot matters: "SystemFunc.EnableAmplifier(true) ok" does not start with "System." and
        // is kept.
        if (!command.startsWith(QLatin1String("System."))) result.sent << command;
      }
    }
    return result;
  }

 private:
  QTemporaryDir _dir;
};

}  // namespace

class TestKorSetupTool : public QObject {
  Q_OBJECT

 private slots:
  void check_lists_a_good_file_and_refuses_a_bad_one();
  void apply_sends_the_settings_in_order_and_reports_each_refusal();
  void set_writes_a_file_that_check_and_apply_take();
  void command_line_errors_data();
  void command_line_errors();
};

void TestKorSetupTool::check_lists_a_good_file_and_refuses_a_bad_one() {
  Tool tool;
  tool.write("bench.orta-setup", kBench);
  Run run = tool.run({"check", tool.path("bench.orta-setup")});
  QCOMPARE(run.status, kDone);
  // Each channel counts separately: two frequency ranges, one routing, the DDS power, two wipers
  // and the digital gain make 7.
  QVERIFY2(run.out.contains("a valid setup of 7 settings"), qPrintable(run.out));
  QVERIFY2(run.out.contains("  routing.CH1_AMPLITUDE = input A, HOLD\n"), qPrintable(run.out));
  // Checking is done on the file alone; the simulated Orta must receive nothing.
  QVERIFY(run.sent.isEmpty());

  // The replacement has to match the text of kBench to the letter, spaces included, or the file
  // stays valid and the test fails.
  tool.write("newer.orta-setup", QByteArray(kBench).replace("\"version\": 1", "\"version\": 3"));
  run = tool.run({"check", tool.path("newer.orta-setup")});
  QCOMPARE(run.status, kNotDone);
  QCOMPARE(run.err.trimmed(), "kor-setup: " + tool.path("newer.orta-setup") +
                                  ": version: 3 is newer than this program reads (1); use a "
                                  "newer program");
  QVERIFY(run.sent.isEmpty());
}

void TestKorSetupTool::apply_sends_the_settings_in_order_and_reports_each_refusal() {
  Tool tool;
  tool.write("bench.orta-setup", kBench);
  Run run = tool.run({"apply", tool.path("bench.orta-setup")});
  QCOMPARE(run.status, kDone);
  QVERIFY2(run.out.endsWith("7 of 7 settings applied to SIM0\n"), qPrintable(run.out));
  // Eight commands for seven settings, because a routing entry sends both its input and its
  // tracking mode.
  const QStringList all{"VCO.SetFrequencyRange(2, 120, ch1) ok",
                        "VCO.SetFrequencyRange(40, 120, ch2) ok",
                        "VCO.Route(CH1_AMPLITUDE, A) ok",
                        "VCO.TrackingMode(CH1_AMPLITUDE, HOLD) ok",
                        "SignalPath.UpdateDDSPowerLevel(42.5) ok",
                        "SignalPath.UpdateRFAmplitude(WIPER_1, 80, ch1) ok",
                        "SignalPath.UpdateRFAmplitude(WIPER_2, 80, ch2) ok",
                        "VCO.ApplyDigitalGain(X4) ok"};
  // Comparing whole lists fixes the order and also rules out additional commands.
  QCOMPARE(run.sent, all);

  // A single-channel Keth refuses three settings; the rest are still sent, and the exit status
  // says that not everything was applied.
  run = tool.run({"apply", tool.path("bench.orta-setup"), "--port", "SIM"}, QStringLiteral("Keth"));
  QCOMPARE(run.status, kNotDone);
  // Picks the refusals out of the other output lines, so that the comparison shows exactly which
  // settings the device turned down and why.
  const QStringList refused = run.out.split('\n').filter(QRegularExpression("^refused "));
  QCOMPARE(
      refused,
      QStringList({"refused frequency_range.ch1 = 2 to 120 MHz: Lower frequency 2 MHz is "
                   "outside the range 5-250 MHz",
                   "refused frequency_range.ch2 = 40 to 120 MHz: RF channel 2 does not exist "
                   "(channel 1 only)",
                   "refused wipers.ch2 = 80 %: RF channel 2 does not exist (channel 1 only)"}));
  // Seven settings less the three refusals.
  QVERIFY2(run.out.endsWith("4 of 7 settings applied to SIM0\n"), qPrintable(run.out));
  // The digital gain comes last in the order, so its arrival shows that the refusals before it did
  // not stop the run.
  QVERIFY2(run.sent.last() == "VCO.ApplyDigitalGain(X4) ok", qPrintable(run.sent.join('\n')));

  // A bad file is refused before the scan: nothing reaches a device.
  tool.write("bad.orta-setup", QByteArray(kBench).replace("42.5", "142.5"));
  run = tool.run({"apply", tool.path("bad.orta-setup")});
  QCOMPARE(run.status, kNotDone);
  QVERIFY2(run.err.contains("settings.dds_power: 142.5 % is outside the range 0-100 %"),
           qPrintable(run.err));
  // The settings ahead of the bad one are valid, yet they are not sent either: the file is taken
  // whole or not at all.
  QVERIFY(run.sent.isEmpty());

  // The only system is SIM0, so no port matches "LAB". The scan has to run to find that out, which
  // is why the check is limited to the command families that carry settings.
  run = tool.run({"apply", tool.path("bench.orta-setup"), "--port", "LAB"});
  QCOMPARE(run.status, kNotDone);
  QVERIFY(run.sent.filter(QRegularExpression("^(VCO|SignalPath|SystemFunc)\\.")).isEmpty());
}

// Follows one file through creation, a change, a refused change and use. Values may be bare words,
// numbers or JSON objects.
void TestKorSetupTool::set_writes_a_file_that_check_and_apply_take() {
  Tool tool;
  const QString file = tool.path("new.orta-setup");
  Run run =
      tool.run({"set", file, "dds_power=30", "rf_mute.ch2=MUTE",
                R"(routing.CH2_FREQUENCY={"input": "B", "mode": "CONSTANT", "constant": 75})"});
  QCOMPARE(run.status, kDone);
  // The null takes dds_power out again, so the apply at the end sends no power level, while the
  // mute and the routing from the first call must still be in the file.
  run = tool.run({"set", file, "dds_power=null", "amplifier=true"});
  QCOMPARE(run.status, kDone);

  // A refused change leaves the file as it was.
  QFile written(file);
  QVERIFY(written.open(QIODevice::ReadOnly));
  const QByteArray before = written.readAll();
  // Closed here and opened again after the run, so that the second read starts at the beginning of
  // whatever file the program left.
  written.close();
  // Just above the limit of 100, so a check that rounded to one decimal or to whole numbers could
  // let it through.
  run = tool.run({"set", file, "wipers.ch1=100.05"});
  QCOMPARE(run.status, kNotDone);
  QVERIFY2(run.err.contains("settings.wipers.ch1: 100.05 % is outside the range 0-100 %"),
           qPrintable(run.err));
  QVERIFY(written.open(QIODevice::ReadOnly));
  QCOMPARE(written.readAll(), before);

  run = tool.run({"apply", file});
  QCOMPARE(run.status, kDone);
  // The constant frequency is sent before the channel is routed to it, and a phase resync follows
  // although no key in the file asks for one.
  const QStringList sent{
      "VCO.RFMute(MUTE, ch2) ok",       "VCO.SetConstantFrequency(75, ch2) ok",
      "VCO.Route(CH2_FREQUENCY, B) ok", "VCO.TrackingMode(CH2_FREQUENCY, CONSTANT) ok",
      "SignalPath.PhaseResync() ok",    "SystemFunc.EnableAmplifier(true) ok"};
  QCOMPARE(run.sent, sent);
}

// Both out and err are beginnings of the expected text. An empty err also requires an empty
// standard error, whereas an empty out checks nothing.
void TestKorSetupTool::command_line_errors_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::newRow("help") << QStringList{"--help"} << kDone
                        << QStringLiteral("Usage: kor-setup check|apply|set") << QString();
  // The second line must begin with the library's name; the version after it is not compared.
  QTest::newRow("version") << QStringList{"--version"} << kDone
                           << QStringLiteral("kor-setup " ORTA_VERSION "\nkorlib ") << QString();
  QTest::newRow("no file") << QStringList{"check"} << kBadArguments << QString()
                           << QStringLiteral("kor-setup: a command and a file are needed");
  // No x.orta-setup is ever written, so this row and the others that name it with status 2 also
  // show that the command line is judged before the file is opened.
  QTest::newRow("unknown command")
      << QStringList{"load", "x.orta-setup"} << kBadArguments << QString()
      << QStringLiteral("kor-setup: unknown command 'load'");
  QTest::newRow("set without values")
      << QStringList{"set", "x.orta-setup"} << kBadArguments << QString()
      << QStringLiteral("kor-setup: set needs at least one KEY=VALUE");
  QTest::newRow("port on check") << QStringList{"check", "x.orta-setup", "--port", "SIM"}
                                 << kBadArguments << QString()
                                 << QStringLiteral(
                                        "kor-setup: --port and --index go with apply only");
  QTest::newRow("extra argument") << QStringList{"apply", "x.orta-setup", "y"} << kBadArguments
                                  << QString()
                                  << QStringLiteral("kor-setup: unexpected argument 'y'");
  // Here the command line is correct and the file is what fails, hence status 1.
  QTest::newRow("missing file") << QStringList{"check", "/nonexistent/x.orta-setup"} << kNotDone
                                << QString()
                                << QStringLiteral(
                                       "kor-setup: /nonexistent/x.orta-setup: not a readable file");
}

void TestKorSetupTool::command_line_errors() {
  QFETCH(QStringList, arguments);
  QFETCH(int, status);
  QFETCH(QString, out);
  QFETCH(QString, err);
  Tool tool;
  const Run run = tool.run(arguments);
  QCOMPARE(run.status, status);
  QVERIFY2(run.out.startsWith(out), qPrintable(run.out));
  QVERIFY2(run.err.startsWith(err), qPrintable(run.err));
  // Catches an unexpected message, which the comparison of beginnings lets pass when err is empty.
  QCOMPARE(run.err.isEmpty(), err.isEmpty());
  // Holds for the apply row too: a stray argument must stop the program before it sends anything.
  QVERIFY(run.sent.isEmpty());
}

QTEST_GUILESS_MAIN(TestKorSetupTool)
#include "tst_kor_setup_tool.moc"

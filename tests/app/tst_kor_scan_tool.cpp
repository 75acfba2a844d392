// The kor-scan program as a shell runs it: its arguments, standard input, what it prints and its
// exit status, against simulated systems named in its environment.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/server_process.h"

namespace {

// The statuses the program is held to. Success also covers --help and --version, and 1 covers a
// refusal by the library as well as an empty scan; 2 is kept for command lines that are rejected.
constexpr int kSelected = 0;
constexpr int kNoneSelected = 1;
constexpr int kBadArguments = 2;

// Systems are separated by semicolons. The first entry takes the simulator's defaults and appears
// as SIM0, the second names its own port and firmware, so a test can tell from the printed details
// which one was picked.
const QString kTwoSystems = QStringLiteral("Orta;Orta:port=LAB1:ctlr_fw=2.0.1:synth_fw=3.1.4");
const QStringList kLab1{"Port: LAB1", "Model: Orta", "Controller firmware: 2.0.1",
                        "Synthesiser firmware: 3.1.4"};
const QStringList kSim0{"Port: SIM0", "Model: Orta", "Controller firmware: 1.4.2",
                        "Synthesiser firmware: 1.4.2"};

// The default status of -1 matches none of the expected ones, so a run that never started, hung or
// crashed fails at the status comparison.
struct Run {
  int status = -1;
  QString out;
  QString err;
};

// Runs the program once to its end and collects all it printed. The caller's environment is passed
// on with the simulator's variables set over it; KOR_NET_HOSTS is added only when net_hosts is not
// empty.
Run run_kor_scan(const QStringList& arguments, const QString& systems, const QByteArray& input,
                 const QString& net_hosts = QString()) {
  // A new directory for each run, deleted on return, so what one run stores there cannot reach the
  // next.
  QTemporaryDir state;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("KOR_SIM_SYSTEMS", systems);
  if (!net_hosts.isEmpty()) environment.insert("KOR_NET_HOSTS", net_hosts);
  environment.insert("KOR_SIM_STATE_DIR", state.path());
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(KOR_SCAN_PROGRAM), arguments);
  if (!process.waitForStarted()) return {};
  process.write(input);
  // Closing the channel is what the program sees as end of input. Without it a prompt that wants
  // another line would wait until the time limit below.
  process.closeWriteChannel();
  // A crash ends the wait normally, so the exit status has to be tested as well as the time limit.
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    // Waits for the killed process to be gone before its QProcess and its state directory are
    // destroyed.
    process.waitForFinished();
    return {};
  }
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace

class TestKorScanTool : public QObject {
  Q_OBJECT

 private slots:
  void exit_status_and_output_data();
  void exit_status_and_output();
  void finds_the_devices_of_a_server();
};

// Each string in out_lines must be a whole line of standard output, while err_text need only occur
// somewhere in standard error. An empty err_text demands that standard error be empty.
void TestKorScanTool::exit_status_and_output_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("systems");
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<int>("status");
  QTest::addColumn<QStringList>("out_lines");
  QTest::addColumn<QString>("err_text");

  const QByteArray no_input;
  const QStringList no_lines;

  // The prompt counts from 1. The "x" is not a number and must lead to another question, then "2"
  // takes LAB1.
  QTest::newRow("prompt") << QStringList() << kTwoSystems << QByteArray("x\n2\n") << kSelected
                          << QStringList{" 1: SIM0", " 2: LAB1", "Using Kor System: LAB1"} + kLab1
                          << "";
  // With two systems 3 is no valid choice, so the program asks again and meets the end of input.
  QTest::newRow("prompt until end of input") << QStringList() << kTwoSystems << QByteArray("3\n")
                                             << kNoneSelected << no_lines << "End of input";
  QTest::newRow("auto") << QStringList{"--auto"} << kTwoSystems << no_input << kSelected
                        << QStringList{"Auto-selected Kor System: SIM0"} + kSim0 << "";
  // Unlike the prompt, --index counts from 0: index 1 is LAB1, the entry the prompt shows as 2.
  QTest::newRow("index") << QStringList{"--index", "1"} << kTwoSystems << no_input << kSelected
                         << QStringList{"Auto-selected Kor System: LAB1"} + kLab1 << "";
  // Two systems have the indices 0 and 1, so 2 is the first value past the end.
  QTest::newRow("index out of range")
      << QStringList{"-i", "2"} << kTwoSystems << no_input << kNoneSelected
      << QStringList{"Index 2 is out of range."} << "";
  // "AB" matches inside "LAB1", so part of a port name is enough here; --find below wants the
  // whole name and does not accept "LAB".
  QTest::newRow("port") << QStringList{"--port", "AB"} << kTwoSystems << no_input << kSelected
                        << kLab1 << "";
  QTest::newRow("no port match") << QStringList{"-p", "XY"} << kTwoSystems << no_input
                                 << kNoneSelected
                                 << QStringList{"No system matching port 'XY' found."} << "";
  QTest::newRow("no systems") << QStringList{"--auto"} << "none" << no_input << kNoneSelected
                              << QStringList{"No systems found."} << "";
  QTest::newRow("interface with hint")
      << QStringList{"--interface", "SIM", "--hint", "LAB*"} << kTwoSystems << no_input << kSelected
      << QStringList{"Found Kor System: LAB1"} + kLab1 << "";
  QTest::newRow("interface, nothing there")
      << QStringList{"-I", "SIM", "--hint", "NOPE"} << kTwoSystems << no_input << kNoneSelected
      << QStringList{"No system found on interface: SIM"} << "";
  QTest::newRow("find") << QStringList{"-I", "SIM", "-f", "LAB1"} << kTwoSystems << no_input
                        << kSelected << QStringList{"Found and selected system: LAB1"} + kLab1
                        << "";
  QTest::newRow("find, absent") << QStringList{"-I", "SIM", "--find", "LAB"} << kTwoSystems
                                << no_input << kNoneSelected << QStringList{"System not found."}
                                << "";
  QTest::newRow("unknown interface") << QStringList{"-I", "NET"} << kTwoSystems << no_input
                                     << kNoneSelected << no_lines << "Unknown interface 'NET'";
  // The arguments are valid and the library rejects the simulator's setting, hence status 1 and
  // not 2. Only the program's prefix is compared, leaving the library's wording free.
  QTest::newRow("library refuses its settings")
      << QStringList{"--auto"} << "Orta:colour=red" << no_input << kNoneSelected << no_lines
      << "kor-scan: ";
  QTest::newRow("help") << QStringList{"--help"} << kTwoSystems << no_input << kSelected
                        << QStringList{"Usage: kor-scan [options]", "Exit status:"} << "";
  QTest::newRow("version") << QStringList{"--version"} << kTwoSystems << no_input << kSelected
                           << QStringList{"kor-scan " ORTA_VERSION} << "";

  // In order: an unknown option, a stray argument, an index that is no number, an option without
  // its value, --hint and --find without an interface, and --auto and --index together with one.
  const QList<QStringList> bad{
      {"--bogus"},        {"extra"},          {"--index", "two"},      {"--index"},
      {"--hint", "SIM0"}, {"--find", "SIM0"}, {"-I", "SIM", "--auto"}, {"-I", "SIM", "-i", "0"},
  };
  for (const QStringList& arguments : bad) {
    QTest::newRow(qPrintable("bad: " + arguments.join(' ')))
        << arguments << kTwoSystems << no_input << kBadArguments << no_lines << "--help";
  }
}

void TestKorScanTool::exit_status_and_output() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, systems);
  QFETCH(QByteArray, input);
  QFETCH(int, status);
  QFETCH(QStringList, out_lines);
  QFETCH(QString, err_text);

  const Run run = run_kor_scan(arguments, systems, input);

  QCOMPARE(run.status, status);
  // Comparing list entries and not searching the text means "Port: LAB1" would not be satisfied by
  // a line "Port: LAB10".
  const QStringList lines = run.out.split('\n');
  for (const QString& line : out_lines) {
    QVERIFY2(lines.contains(line), qPrintable(line + " missing from:\n" + run.out));
  }
  QVERIFY2(run.err.contains(err_text), qPrintable(run.err));
  if (err_text.isEmpty()) QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
  // A refused command line scans nothing.
  if (status == kBadArguments) QCOMPARE(run.out, QString());
}

// A kor-server's devices by hint and port range, by identifier, and through KOR_NET_HOSTS.
void TestKorScanTool::finds_the_devices_of_a_server() {
  // Serves two devices, SIM0 (Orta) and SIM1 (Keth), until the end of the test, so all four runs
  // below talk to the same server.
  const orta::test::ServerProcess server(QStringLiteral("Orta;Keth"));
  QVERIFY2(!server.address().isEmpty(), "kor-server did not start");
  const QString host = server.address().section(':', 0, 0);
  const int port = server.address().section(':', 1).toInt();
  // The server's port with a neighbour on each side: for port 5000 the range is 4999-5001, and the
  // scan has to find the one port that is served.
  const QString range = QStringLiteral("%1:%2-%3").arg(host).arg(port - 1).arg(port + 1);
  const QStringList keth{"Port: " + server.address() + "/SIM1", "Model: Keth"};

  Run run = run_kor_scan({"--interface", "TCP", "--hint", range}, "Orta", {});
  QCOMPARE(run.status, kSelected);
  QVERIFY2(run.out.contains("Found Kor System: " + server.address() + "/SIM0"),
           qPrintable(run.out));

  run = run_kor_scan({"-I", "TCP", "--find", server.address() + "/SIM1"}, "Orta", {});
  QCOMPARE(run.status, kSelected);
  for (const QString& line : keth) QVERIFY2(run.out.contains(line), qPrintable(run.out));

  // One local system and the server's two make a list of three, with the Keth last, so the answer
  // "3" must select it.
  run = run_kor_scan({}, "Orta", "3\n", server.address());
  QCOMPARE(run.status, kSelected);
  QVERIFY2(run.out.contains(" 3: " + server.address() + "/SIM1"), qPrintable(run.out));
  for (const QString& line : keth) QVERIFY2(run.out.contains(line), qPrintable(run.out));

  // The range 1-100 is 100 ports, above the limit of 64. The option itself is well formed, so the
  // refusal gives status 1.
  run = run_kor_scan({"-I", "TCP", "--hint", host + ":1-100"}, "Orta", {});
  QCOMPARE(run.status, kNoneSelected);
  QVERIFY2(run.err.contains("a range covers at most 64 ports"), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestKorScanTool)
#include "tst_kor_scan_tool.moc"

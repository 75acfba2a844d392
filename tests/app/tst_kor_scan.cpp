// KorScanner against simulated systems: what it selects, every line it writes, the prompt fed
// through its input stream, and the selection it keeps when an operation fails.
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <korlib/sim.h>

#include "app/kor_scan.h"
#include "app/system_details.h"
#include "support/simulated_bench.h"

using Kor::Sim::SystemSpec;
using orta::KorScanner;
using orta::test::SimulatedBench;

namespace {

// Runs the scanner on string streams and compares its return value, the system it holds afterwards
// and the complete text it wrote. A bench sets up the simulated systems first; a Console then
// feeds prepared input to a scanner and collects its output. Expected transcripts are put together
// from shared pieces such as this line, so a change of wording shows up in many rows. Further
// tests cover settings passed at construction, the printing of a system's details, and failures,
// after which the earlier selection must still stand.
const QString kScanning = QStringLiteral("Scanning for Kor Systems . . .\n");
// Has no line feed. Typed input is not echoed into the output stream, so repeated prompts stand
// directly one after another in the transcript.
const QString kPrompt = QStringLiteral("Select an Kor System: ");

// The order of the ports becomes the scan order, which the index and the prompt numbers refer to.
// An empty list gives a bench without systems.
std::vector<SystemSpec> systems_on(const QStringList& ports) {
  std::vector<SystemSpec> systems;
  for (const QString& port : ports) {
    SystemSpec spec;
    spec.port = port.toStdString();
    systems.push_back(spec);
  }
  return systems;
}

// No selection yields an empty string, so a row can expect "" without the port of a null system
// being read.
QString port_of(const Kor::KORSystem& system) {
  return system ? QString::fromStdString(system->ConnPort()) : QString();
}

// A scanner on a console whose input is `input`; `text()` is everything it wrote.
struct Console {
  // Without arguments the input is empty, so a scan that prompts unexpectedly runs into the end of
  // input instead of waiting.
  explicit Console(const std::string& input = {}, const orta::ScannerSettings& settings = {})
      : in(input), scanner(settings, in, out) {}

  QString text() const { return QString::fromStdString(out.str()); }

  // The streams stand before the scanner because members are built in this order and destroyed in
  // reverse: the scanner is given both streams and must not outlive them.
  std::istringstream in;
  std::ostringstream out;
  KorScanner scanner;
};

// A null QVariant stands for an argument not given. QVariant(0) is not null, which keeps index 0
// apart from no index.
std::optional<long long> optional_index(const QVariant& value) {
  if (value.isNull()) return std::nullopt;
  return value.toLongLong();
}

std::optional<std::string> optional_text(const QVariant& value) {
  if (value.isNull()) return std::nullopt;
  return value.toString().toStdString();
}

// The listing and prompts of a scan of SIM0, SIM1, SIM2 that selects `port` after `prompts`.
QString prompt_transcript(int prompts, const QString& port) {
  // The list is numbered from 1, while the index argument of scan() counts from 0. One invalid
  // answer followed by "3" gives two prompts and SIM2. The line feed before "Using" ends the line
  // of the last prompt.
  return kScanning + " 1: SIM0\n 2: SIM1\n 3: SIM2\n" + kPrompt.repeated(prompts) +
         "\nUsing Kor System: " + port + "\n";
}

const QStringList kThree{"SIM0", "SIM1", "SIM2"};

}  // namespace

// Keeps no members: each test builds its own bench, so no selection or injected fault has to carry
// over from one to the next.
class TestKorScan : public QObject {
  Q_OBJECT

 private slots:
  void auto_select_data();
  void auto_select();
  void prompt_data();
  void prompt();
  void end_of_input_data();
  void end_of_input();
  void interface_and_find_data();
  void interface_and_find();
  void failed_operation_keeps_the_selection_data();
  void failed_operation_keeps_the_selection();
  void settings_reach_the_library_in_order();
  void settings_for_an_unknown_module_fail();
  void details_print_whole_lines_only_data();
  void details_print_whole_lines_only();
};

// The port and index columns are QVariant so that a row can leave either out. The rows also fix
// the precedence: an empty scan is reported first, then the index decides, and the port counts
// only without an index.
void TestKorScan::auto_select_data() {
  QTest::addColumn<QStringList>("ports");
  QTest::addColumn<QVariant>("match_port");
  QTest::addColumn<QVariant>("index");
  QTest::addColumn<bool>("selected");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("output");

  const QVariant none;
  // Chosen so that "AB-" occurs in LAB-2 and LAB-3 but not in BENCH-A, and "-3" in LAB-3 alone.
  const QStringList lab{"BENCH-A", "LAB-2", "LAB-3"};
  auto chose = [](const QString& port) {
    return kScanning + "Auto-selected Kor System: " + port + "\n";
  };

  QTest::newRow("first without index or port")
      << kThree << none << none << true << "SIM0" << chose("SIM0");
  QTest::newRow("index 0") << kThree << none << QVariant(0) << true << "SIM0" << chose("SIM0");
  QTest::newRow("last index") << kThree << none << QVariant(2) << true << "SIM2" << chose("SIM2");
  // With three systems the valid indexes are 0 to 2, so 3 is the first one beyond the end.
  QTest::newRow("index equal to the count")
      << kThree << none << QVariant(3) << false << "" << kScanning + "Index 3 is out of range.\n";
  // A negative index is an error and does not count back from the end.
  QTest::newRow("negative index") << kThree << none << QVariant(-1) << false << ""
                                  << kScanning + "Index -1 is out of range.\n";
  QTest::newRow("index wins over a matching port")
      << kThree << QVariant("SIM2") << QVariant(1) << true << "SIM1" << chose("SIM1");
  // SIM0 would match, but a bad index is not rescued by the port.
  QTest::newRow("index out of range although the port matches")
      << kThree << QVariant("SIM0") << QVariant(5) << false << ""
      << kScanning + "Index 5 is out of range.\n";
  QTest::newRow("port substring, first in scan order")
      << lab << QVariant("AB-") << none << true << "LAB-2" << chose("LAB-2");
  QTest::newRow("port matching only a later system")
      << lab << QVariant("-3") << none << true << "LAB-3" << chose("LAB-3");
  QTest::newRow("port match is case-sensitive")
      << lab << QVariant("lab") << none << false << ""
      << kScanning + "No system matching port 'lab' found.\n";
  // Both a port and an index are given, yet the message is about the missing systems and not about
  // index 0 being out of range.
  QTest::newRow("no systems") << QStringList() << QVariant("SIM") << QVariant(0) << false << ""
                              << kScanning + "No systems found.\n";
}

void TestKorScan::auto_select() {
  QFETCH(QStringList, ports);
  QFETCH(QVariant, match_port);
  QFETCH(QVariant, index);
  QFETCH(bool, selected);
  QFETCH(QString, port);
  QFETCH(QString, output);
  SimulatedBench bench(systems_on(ports));
  Console console;

  // The first argument turns on automatic selection, so nothing is read from the console's empty
  // input.
  QCOMPARE(console.scanner.scan(true, optional_text(match_port), optional_index(index)), selected);

  QCOMPARE(port_of(console.scanner.get_system()), port);
  QCOMPARE(console.text(), output);
}

// The number of prompts is one more than the number of rejected lines, because the scanner asks
// again after each of them.
void TestKorScan::prompt_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<int>("prompts");
  QTest::addColumn<QString>("port");

  QTest::newRow("2 with spaces around it") << QByteArray(" 2 \n") << 1 << "SIM1";
  // Numbering starts at 1, so 0 is rejected and not taken as the first system.
  QTest::newRow("0, then 1") << QByteArray("0\n1\n") << 2 << "SIM0";
  QTest::newRow("abc, then 3") << QByteArray("abc\n3\n") << 2 << "SIM2";
  QTest::newRow("empty line, then 2") << QByteArray("\n2\n") << 2 << "SIM1";
  // 4 is just above the three systems and 3 is the highest valid answer, which tests both sides of
  // the limit.
  QTest::newRow("above the count, then the count") << QByteArray("4\n3\n") << 2 << "SIM2";
  QTest::newRow("negative, then 1") << QByteArray("-1\n1\n") << 2 << "SIM0";
  QTest::newRow("explicit plus sign") << QByteArray("+3\n") << 1 << "SIM2";
  // One sign is allowed, as the row before shows, but not two.
  QTest::newRow("two signs, then 1") << QByteArray("+-1\n1\n") << 2 << "SIM0";
  QTest::newRow("tab and carriage return") << QByteArray("\t2\r\n") << 1 << "SIM1";
  // The whole line has to be an integer: "1.0" is not cut down to 1, just as "1 2" in the next row
  // is not taken as 1.
  QTest::newRow("decimal fraction, then 1") << QByteArray("1.0\n1\n") << 2 << "SIM0";
  QTest::newRow("two numbers, then 2") << QByteArray("1 2\n2\n") << 2 << "SIM1";
  // Too large for any integer type, so it must count as an invalid answer and neither wrap round
  // nor end the scan.
  QTest::newRow("beyond any integer, then 1")
      << QByteArray("99999999999999999999999999\n1\n") << 2 << "SIM0";
  // The 100000 digits count as one rejected answer. Were the line read in pieces, more than two
  // prompts would appear.
  QTest::newRow("overlong line, then 2") << QByteArray(100000, '1') + "\n2\n" << 2 << "SIM1";
  // The 2 is followed by the end of input and still counts as a full answer.
  QTest::newRow("last line without a line feed") << QByteArray("abc\n2") << 2 << "SIM1";
}

void TestKorScan::prompt() {
  QFETCH(QByteArray, input);
  QFETCH(int, prompts);
  QFETCH(QString, port);
  SimulatedBench bench(systems_on(kThree));
  Console console(input.toStdString());

  // Called without arguments, scan() lists the systems and asks.
  QVERIFY(console.scanner.scan());

  QCOMPARE(port_of(console.scanner.get_system()), port);
  QCOMPARE(console.text(), prompt_transcript(prompts, port));
}

void TestKorScan::end_of_input_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<int>("prompts");

  // The prompt is written before the input is read, so it appears once even when there is nothing
  // to read.
  QTest::newRow("nothing at all") << QByteArray() << 1;
  QTest::newRow("after an invalid line") << QByteArray("abc\n") << 2;
  // The 0 without a line feed is taken as an answer and rejected; only the read after the second
  // prompt finds the end.
  QTest::newRow("after an unfinished invalid line") << QByteArray("0") << 2;
}

void TestKorScan::end_of_input() {
  QFETCH(QByteArray, input);
  QFETCH(int, prompts);
  SimulatedBench bench(systems_on(kThree));
  Console console(input.toStdString());

  // The end of input is an exception and not a false result, so a caller can tell it from a scan
  // that found nothing.
  QVERIFY_THROWS_EXCEPTION(orta::EndOfInputError, console.scanner.scan());

  QCOMPARE(console.scanner.get_system(), nullptr);
  // The text stops right after the last prompt, with no closing line feed or message.
  QCOMPARE(console.text(),
           kScanning + " 1: SIM0\n 2: SIM1\n 3: SIM2\n" + kPrompt.repeated(prompts));
}

// One table serves two methods: "operation" chooses between them, and the identifier is left empty
// where an interface is scanned.
void TestKorScan::interface_and_find_data() {
  QTest::addColumn<QString>("operation");
  QTest::addColumn<QString>("system_id");
  QTest::addColumn<QStringList>("hints");
  QTest::addColumn<bool>("auto_select");
  QTest::addColumn<bool>("result");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("output");

  const QString on_sim = QStringLiteral("Scanning interface 'SIM' . . .\n");
  const QString search = QStringLiteral("Searching for system '%1' on 'SIM' . . .\n");
  const QStringList none;

  QTest::newRow("interface, first system")
      << "interface"
      << "" << none << true << true << "SIM0" << on_sim + "Found Kor System: SIM0\n";
  QTest::newRow("interface, exact hint")
      << "interface"
      << "" << QStringList{"SIM2"} << true << true << "SIM2" << on_sim + "Found Kor System: SIM2\n";
  // One matching hint is enough: LAB* fits nothing and SIM1* picks SIM1, although SIM0 comes first
  // in scan order.
  QTest::newRow("interface, range hint") << "interface"
                                         << "" << QStringList{"LAB*", "SIM1*"} << true << true
                                         << "SIM1" << on_sim + "Found Kor System: SIM1\n";
  // The result tells whether systems were found, not whether one was selected: it is true here
  // while the selection stays empty and no "Found" line is written.
  QTest::newRow("interface without auto-select") << "interface"
                                                 << "" << none << false << true << "" << on_sim;
  QTest::newRow("interface, hint matching nothing")
      << "interface"
      << "" << QStringList{"LAB*"} << true << false << ""
      << on_sim + "No system found on interface: SIM\n";
  QTest::newRow("find") << "find"
                        << "SIM2" << none << true << true << "SIM2"
                        << search.arg("SIM2") + "Found and selected system: SIM2\n";
  QTest::newRow("find within hints") << "find"
                                     << "SIM1" << QStringList{"SIM1"} << true << true << "SIM1"
                                     << search.arg("SIM1") + "Found and selected system: SIM1\n";
  // An identifier has to match as a whole, unlike the port text given to scan(), where a part is
  // enough.
  QTest::newRow("find, part of an identifier")
      << "find"
      << "SIM" << none << true << false << "" << search.arg("SIM") + "System not found.\n";
  // SIM2 exists, but the hints restrict the search to SIM0, so it is not found.
  QTest::newRow("find outside the hints") << "find"
                                          << "SIM2" << QStringList{"SIM0"} << true << false << ""
                                          << search.arg("SIM2") + "System not found.\n";
}

void TestKorScan::interface_and_find() {
  QFETCH(QString, operation);
  QFETCH(QString, system_id);
  QFETCH(QStringList, hints);
  QFETCH(bool, auto_select);
  QFETCH(bool, result);
  QFETCH(QString, port);
  QFETCH(QString, output);
  SimulatedBench bench(systems_on(kThree));
  Console console;
  std::vector<std::string> address_hints;
  for (const QString& hint : hints) address_hints.push_back(hint.toStdString());

  // Only the interface scan takes the auto-select flag; find() selects what it finds.
  const bool found = operation == "find"
                         ? console.scanner.find("SIM", system_id.toStdString(), address_hints)
                         : console.scanner.scan_interface("SIM", address_hints, auto_select);

  QCOMPARE(found, result);
  QCOMPARE(port_of(console.scanner.get_system()), port);
  QCOMPARE(console.text(), output);
}

void TestKorScan::failed_operation_keeps_the_selection_data() {
  QTest::addColumn<QString>("operation");
  QTest::addColumn<QString>("outcome");

  // These names are also the keys of the map in the test, where an unknown name would throw, so
  // both lists have to change together.
  const QStringList operations{
      "index out of range", "negative index",         "no port match",
      "no systems",         "interface without auto", "no system on interface",
      "find unknown id",    "end of input",           "scan fails",
      "port text fails",    "prompt port text fails", "unknown interface",
  };
  // Lists only the operations that do not simply return false; the loop below fills in "false" for
  // the others.
  const std::map<QString, QString> outcomes{
      {"interface without auto", "true"},
      {"end of input", "end of input"},
      {"scan fails", "library error"},
      {"port text fails", "library error"},
      {"prompt port text fails", "library error"},
      {"unknown interface", "library error"},
  };
  for (const QString& operation : operations) {
    const auto outcome = outcomes.find(operation);
    QTest::newRow(qPrintable(operation))
        << operation << (outcome == outcomes.end() ? QStringLiteral("false") : outcome->second);
  }
}

void TestKorScan::failed_operation_keeps_the_selection() {
  QFETCH(QString, operation);
  QFETCH(QString, outcome);
  SimulatedBench bench(systems_on(kThree));
  Console console;
  KorScanner& scanner = console.scanner;
  // Starts from SIM1 and not SIM0, so that a failing operation which wrongly took the first system
  // would be noticed.
  QVERIFY(scanner.find("SIM", "SIM1", {}));
  const Kor::KORSystem before = scanner.get_system();

  // The functions are all built for each row but only one is run. Changes to the simulator sit
  // inside them so that they happen for the chosen operation alone.
  const std::map<QString, std::function<bool()>> operations{
      {"index out of range", [&] { return scanner.scan(true, std::nullopt, 3); }},
      {"negative index", [&] { return scanner.scan(true, std::nullopt, -1); }},
      {"no port match", [&] { return scanner.scan(true, "LAB"); }},
      {"no systems",
       [&] {
         Kor::Sim::SetSystems({});
         return scanner.scan(true);
       }},
      {"interface without auto", [&] { return scanner.scan_interface("SIM", {}, false); }},
      {"no system on interface", [&] { return scanner.scan_interface("SIM", {"LAB*"}); }},
      {"find unknown id", [&] { return scanner.find("SIM", "SIM9", {}); }},
      {"end of input", [&] { return scanner.scan(); }},
      {"scan fails",
       [&] {
         Kor::Sim::InjectFault("ConnectionList.Scan", {.text = "Bus fault"});
         return scanner.scan(true);
       }},
      {"port text fails",
       [&] {
         // The third argument limits the fault to SIM0. Index 0 is valid and its system is found,
         // but its port cannot be read for the message; the selection must not have changed by
         // then.
         Kor::Sim::InjectFault("System.ConnPort", {.text = "Bus fault"}, "SIM0");
         return scanner.scan(true, std::nullopt, 0);
       }},
      {"prompt port text fails",
       [&] {
         // SIM2 is last in the listing, so the error strikes before the first prompt. The input is
         // empty, so getting as far as the prompt would give "end of input" instead of the
         // expected library error.
         Kor::Sim::InjectFault("System.ConnPort", {.text = "Bus fault"}, "SIM2");
         return scanner.scan();
       }},
      {"unknown interface", [&] { return scanner.scan_interface("NET"); }},
  };

  QString seen;
  try {
    seen = operations.at(operation)() ? "true" : "false";
  } catch (const orta::EndOfInputError&) {
    seen = "end of input";
  } catch (const Kor::Error&) {
    seen = "library error";
  }

  QCOMPARE(seen, outcome);
  // Compares the system handles themselves, so another system with the same port text would not
  // pass.
  QCOMPARE(scanner.get_system(), before);
}

void TestKorScan::details_print_whole_lines_only_data() {
  QTest::addColumn<QString>("failing");  // the operation made to fail; empty: none
  QTest::addColumn<QString>("output");

  QTest::newRow("all at hand") << QString()
                               << "Port: SIM0\nModel: Orta\n"
                                  "Controller firmware: 1.4.2\n"
                                  "Synthesiser firmware: 1.4.2\n";
  // Lines completed before the failure stay in the output, but the label "Model: " must not appear
  // without its value.
  QTest::newRow("model fails") << "Synth.Model"
                               << "Port: SIM0\n";
  QTest::newRow("controller firmware fails") << "Ctlr.GetVersion"
                                             << "Port: SIM0\nModel: Orta\n";
}

// A value that cannot be read leaves no label without it before the failure.
void TestKorScan::details_print_whole_lines_only() {
  QFETCH(QString, failing);
  QFETCH(QString, output);
  SimulatedBench bench(systems_on({"SIM0"}));
  // The system is fetched before the fault is injected, so that the fault meets the printing and
  // not the scan.
  const auto system = Kor::ConnectionList().Scan().at(0);
  if (!failing.isEmpty()) {
    Kor::Sim::InjectFault(failing.toStdString(), {.text = "Link lost"}, "SIM0");
  }
  std::ostringstream out;
  try {
    orta::print_system_details(out, system);
    // Reached only when printing did not throw, which is right just for the row without a failing
    // operation.
    QVERIFY(failing.isEmpty());
  } catch (const Kor::Error& error) {
    // The library's error has to come through with its text unchanged.
    QCOMPARE(QString(error.what()), QStringLiteral("Link lost"));
  }
  QCOMPARE(QString::fromStdString(out.str()), output);
}

void TestKorScan::settings_reach_the_library_in_order() {
  SimulatedBench bench(systems_on(kThree));
  Console console({},
                  {{"SIM", std::make_shared<Kor::SimulatorSettings>("Orta:port=A")},
                   {"SIM", std::make_shared<Kor::SimulatorSettings>("Keth:port=B;Orta:port=C")}});

  QVERIFY(console.scanner.scan(true));

  // Both settings address the same module, so the later one has to win: applied in reverse order
  // they would give A, and not applied at all SIM0. Of its two systems B comes first, and it is
  // selected although it is a Keth.
  QCOMPARE(port_of(console.scanner.get_system()), "B");
}

void TestKorScan::settings_for_an_unknown_module_fail() {
  SimulatedBench bench;
  std::istringstream in;
  std::ostringstream out;
  // No module of this name is there to take the settings, so the error has to come from the
  // constructor and not from the first scan. That is why the streams are made by hand here instead
  // of through a Console.
  const orta::ScannerSettings settings{{"NET", std::make_shared<Kor::SimulatorSettings>("Orta")}};

  QVERIFY_THROWS_EXCEPTION(Kor::Error, KorScanner(settings, in, out));
}

// The scanner needs no windows, so this starts without the GUI part of Qt and runs without a
// display.
QTEST_GUILESS_MAIN(TestKorScan)
#include "tst_kor_scan.moc"

// The kor-lut program as a shell runs it: what it says of the files it checks, and of arguments it
// does not know, and its exit status.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Runs the kor-lut program through a shell in a temporary folder and compares both of its output
// streams and its exit status with the row's. initTestCase fills that folder once, and the rows
// share it, naming files relative to it. Verdicts on a file are expected on standard output with
// status 0 or 1, complaints about the arguments on standard error with status 2.
constexpr int kValid = 0;
constexpr int kNotValid = 1;
constexpr int kUsageError = 2;

// The kind, the range and the point count here are what the "valid" line reports back, so a change
// must be made in both.
const char kTable[] = "KORLUT 1\nkind global\nrange 40 120\npoints 2\n50 0\n60 -5\n";
// A Latin-1 name, "café.lut", which is not valid UTF-8.
const std::string kLatin1Name = "caf\xe9.lut";

}  // namespace

class TestKorLutTool : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void says_what_is_wrong_data();
  void says_what_is_wrong();

 private:
  QTemporaryDir _dir;
};

void TestKorLutTool::initTestCase() {
  QVERIFY(_dir.isValid());
  const std::string dir = QFile::encodeName(_dir.path()).toStdString();
  for (const std::string& name : {std::string("good.lut"), kLatin1Name}) {
    // The stream passes the name's bytes on unchanged, so the Latin-1 name reaches the disk as it
    // is. The temporary stream closes the file at the end of the statement.
    std::ofstream(dir + "/" + name) << kTable;
  }
  // The target is resolved in the link's own folder, so the link leads to itself and opening it
  // fails.
  QVERIFY(::symlink("loop.lut", (dir + "/loop.lut").c_str()) == 0);
}

void TestKorLutTool::says_what_is_wrong_data() {
  // The arguments are shell words, so that a name can be given as bytes that are not text.
  QTest::addColumn<QString>("arguments");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("out");
  QTest::addColumn<QByteArray>("err");
  const QByteArray valid = ": valid (global, 40 to 120 MHz, 2 points)\n";
  QTest::newRow("valid") << "--check good.lut" << kValid << "good.lut" + valid << QByteArray();
  QTest::newRow("valid, --check=")
      << "--check=good.lut" << kValid << "good.lut" + valid << QByteArray();
  // The shell's printf turns octal 351 into one byte: 3*64 + 5*8 + 1 = 233, which is the 0xe9 in
  // kLatin1Name.
  QTest::newRow("name not valid UTF-8")
      << "--check \"$(printf 'caf\\351.lut')\"" << kValid
      << QByteArray::fromStdString(kLatin1Name) + valid << QByteArray();
  QTest::newRow("missing") << "--check none.lut" << kNotValid
                           << QByteArray(
                                  "none.lut: not valid: cannot open the file: it does not "
                                  "exist\n")
                           << QByteArray();
  QTest::newRow("symbolic link loop")
      << "--check loop.lut" << kNotValid
      << QByteArray(
             "loop.lut: not valid: cannot open the file: Too many levels of symbolic "
             "links\n")
      << QByteArray();
  // Nothing written, not even a sample table.
  QTest::newRow("stray word") << "check good.lut" << kUsageError << QByteArray()
                              << QByteArray("kor-lut: unexpected argument 'check' (see --help)\n");
  QTest::newRow("unknown option") << "--chek good.lut" << kUsageError << QByteArray()
                                  << QByteArray("kor-lut: Unknown option 'chek' (see --help)\n");
  QTest::newRow("value missing") << "--check" << kUsageError << QByteArray()
                                 << QByteArray(
                                        "kor-lut: Missing value after '--check' (see --help)\n");
}

void TestKorLutTool::says_what_is_wrong() {
  QFETCH(QString, arguments);
  QFETCH(int, status);
  QFETCH(QByteArray, out);
  QFETCH(QByteArray, err);
  QProcess process;
  process.setWorkingDirectory(_dir.path());
  // The shell parses the row's arguments, but takes the program's path as $0, so a path with
  // spaces stays one word. With exec the program replaces the shell, and the exit status is its
  // own.
  process.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + arguments,
                 QStringLiteral(KOR_LUT_PROGRAM)});
  QVERIFY(process.waitForFinished(30000));
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  // The streams are compared before the status, so a failing row shows what the program said.
  QCOMPARE(process.readAllStandardError(), err);
  QCOMPARE(process.readAllStandardOutput(), out);
  QCOMPARE(process.exitCode(), status);
}

QTEST_GUILESS_MAIN(TestKorLutTool)
#include "tst_kor_lut_tool.moc"

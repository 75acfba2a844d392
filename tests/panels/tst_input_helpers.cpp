// The number readers, channel_from_text and error_box: what is accepted, what fails and how the
// operator is told.
#include <QTest>

#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "panels/channel_from_text.h"
#include "panels/number_reading.h"
#include "support/modal_answerer.h"
#include "widgets/error_box.h"
#include "widgets/real_parse_error.h"

using orta::test::ModalAnswerer;

// Checks the readers that turn panel texts into numbers and channels, and the box that reports
// their failures, against tables of inputs; no device is involved. Each _data slot fills the table
// for the test of the same name, which runs once per row. The tests depend on one distinction: a
// bad real number throws RealParseError, which error_box shows as a fixed text under "Invalid
// Input", while other failures keep their own text under "Error". The locale test changes a
// setting of the whole process and puts it back before its final checks.
class TestInputHelpers : public QObject {
  Q_OBJECT

 private slots:
  void real_numbers_read_data();
  void real_numbers_read();
  void real_number_failures_data();
  void real_number_failures();
  void real_numbers_ignore_a_comma_locale();
  void whole_numbers_data();
  void whole_numbers();
  void channel_texts_data();
  void channel_texts();
  void error_box_titles_data();
  void error_box_titles();
};

void TestInputHelpers::real_numbers_read_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("value");
  QTest::newRow("plain") << "12.5" << 12.5;
  QTest::newRow("white space around") << " 12.5 " << 12.5;
  QTest::newRow("tab and line feed") << "\t7\n" << 7.0;
  QTest::newRow("exponent") << "1e2" << 100.0;
  // A capital E is accepted too: -2.5 times 0.1 is -0.25.
  QTest::newRow("signed exponent") << "-2.5E-1" << -0.25;
  QTest::newRow("plus sign") << "+3" << 3.0;
  QTest::newRow("leading point") << ".5" << 0.5;
  QTest::newRow("trailing point") << "5." << 5.0;
  // Infinity is a valid reading, so a caller that needs a finite number cannot rely on the reader
  // for that.
  QTest::newRow("infinity word") << "Infinity" << std::numeric_limits<double>::infinity();
  QTest::newRow("negative inf") << "-inf" << -std::numeric_limits<double>::infinity();
  // 1e999 lies far above the largest double, about 1.8e308, and must come back as infinity instead
  // of as a failure.
  QTest::newRow("overflow gives infinity") << "1e999" << std::numeric_limits<double>::infinity();
}

void TestInputHelpers::real_numbers_read() {
  QFETCH(QString, text);
  QFETCH(double, value);
  // QCOMPARE allows doubles a tiny relative difference, so this is not a bit-for-bit check.
  QCOMPARE(orta::read_real(text), value);
}

void TestInputHelpers::real_number_failures_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << "";
  QTest::newRow("only spaces") << "   ";
  // A reader that stopped at the first strange character would return 12 here. The whole text has
  // to form one number, and the next two rows ask the same.
  QTest::newRow("comma separator") << "12,5";
  QTest::newRow("unit") << "12 MHz";
  QTest::newRow("two numbers") << "1 2";
  QTest::newRow("two signs") << "+-5";
  QTest::newRow("bare point") << ".";
  QTest::newRow("exponent without digits") << "1e";
  // The C library's strtod would take this as 16, and it may also accept the payload form of the
  // next row; the panels refuse both, though plain "NaN" is read.
  QTest::newRow("hexadecimal") << "0x10";
  QTest::newRow("nan with payload") << "nan(1)";
  QTest::newRow("word") << "ten";
}

void TestInputHelpers::real_number_failures() {
  QFETCH(QString, text);
  QVERIFY_THROWS_EXCEPTION(orta::RealParseError, orta::read_real(text));
}

void TestInputHelpers::real_numbers_ignore_a_comma_locale() {
  // A German locale reads "12,5" and refuses "12.5" in the C library; the panels must not.
  const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  // setlocale returns null and leaves the locale as it was when a name is unknown, so a second
  // spelling can be tried and a skip needs no restoring.
  if (german == nullptr) {
    german = std::setlocale(LC_ALL, "de_DE");
  }
  if (german == nullptr) {
    QSKIP("no locale with a decimal comma is installed (de_DE.UTF-8)");
  }
  // Makes sure the locale really has a decimal comma; without one the readings below would prove
  // nothing.
  QCOMPARE(std::localeconv()->decimal_point[0], ',');
  const double value = orta::read_real("12.5");
  // Turns the exception into a bool so that the verdict can wait until the locale has been put
  // back.
  const bool comma_refused = [] {
    try {
      orta::read_real("12,5");
      return false;
    } catch (const orta::RealParseError&) {
      return true;
    }
  }();
  // The locale goes back before the results are checked: a failing QCOMPARE returns at once and
  // would otherwise leave the comma locale to the tests that follow.
  std::setlocale(LC_ALL, "C");
  QCOMPARE(value, 12.5);
  QVERIFY(comma_refused);
  // NaN is unequal to itself, so it is tested with isnan instead of against a value in the table.
  QVERIFY(std::isnan(orta::read_real("NaN")));
}

void TestInputHelpers::whole_numbers_data() {
  QTest::addColumn<QString>("text");
  // A signed 64-bit column holds the whole unsigned 32-bit range as well as the -1 mark.
  QTest::addColumn<qint64>("value");  // -1: refused
  QTest::newRow("plain") << "8" << qint64(8);
  QTest::newRow("white space around") << " 12 " << qint64(12);
  QTest::newRow("plus sign") << "+3" << qint64(3);
  QTest::newRow("leading zeros") << "0007" << qint64(7);
  // The minus sign alone is no reason to refuse: the value is zero and lies in range.
  QTest::newRow("minus zero") << "-0" << qint64(0);
  QTest::newRow("largest") << "4294967295" << qint64(4294967295);
  // One more than 2^32 - 1; it must be refused, not wrapped round to 0.
  QTest::newRow("too large") << "4294967296" << qint64(-1);
  // Thirty digits overflow 64 bits too, so a wide intermediate type alone would not catch this.
  QTest::newRow("many digits") << "123456789012345678901234567890" << qint64(-1);
  QTest::newRow("negative") << "-1" << qint64(-1);
  QTest::newRow("decimal point") << "8.0" << qint64(-1);
  // The real-number reader takes the same text as 100; the whole-number reader accepts no
  // exponent.
  QTest::newRow("exponent") << "1e2" << qint64(-1);
  QTest::newRow("empty") << "" << qint64(-1);
  QTest::newRow("sign only") << "-" << qint64(-1);
}

void TestInputHelpers::whole_numbers() {
  QFETCH(QString, text);
  QFETCH(qint64, value);
  if (value >= 0) {
    QCOMPARE(qint64(orta::read_whole_u32(text, "CIC length")), value);
    return;
  }
  // QFAIL returns instead of throwing, so "accepted" is not caught below. RealParseError is caught
  // first, so that it is noticed even if it is also an invalid_argument; such a failure would get
  // the wrong box.
  try {
    orta::read_whole_u32(text, "CIC length");
    QFAIL("accepted");
  } catch (const orta::RealParseError&) {
    QFAIL("a whole-number failure must not pass for a real-number one");
  } catch (const std::invalid_argument& failure) {
    // The caller's label has to open the message, since the operator sees that text and must know
    // which field is meant.
    QVERIFY2(QString(failure.what()).startsWith("CIC length must"), failure.what());
  }
}

void TestInputHelpers::channel_texts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("channel");  // 0: all, -1: "Invalid channel"
  QTest::newRow("1") << "1" << 1;
  QTest::newRow("2") << "2" << 2;
  QTest::newRow("Both") << "Both" << 0;
  QTest::newRow("small letters") << "both" << 0;
  QTest::newRow("capitals") << "BOTH" << 0;
  QTest::newRow("3") << "3" << -1;
  QTest::newRow("empty") << "" << -1;
  // Unlike the number readers, this one does not trim white space.
  QTest::newRow("leading space") << " 1" << -1;
  QTest::newRow("trailing space") << "1 " << -1;
  // The journal writes "all" for both channels, but that word is not accepted as input.
  QTest::newRow("all") << "all" << -1;
}

void TestInputHelpers::channel_texts() {
  QFETCH(QString, text);
  QFETCH(int, channel);
  if (channel < 0) {
    try {
      orta::channel_from_text(text);
      QFAIL("accepted");
    } catch (const std::invalid_argument& failure) {
      // The exact wording matters because error_box shows it to the operator unchanged.
      QCOMPARE(QString(failure.what()), "Invalid channel");
    }
    return;
  }
  const Kor::RFChannel result = orta::channel_from_text(text);
  QCOMPARE(result.IsAll(), channel == 0);
  // Number() is 0 when all channels are meant, so the table's 0 serves both as that mark and as
  // the expected number.
  QCOMPARE(result.Number(), channel);
}

void TestInputHelpers::error_box_titles_data() {
  QTest::addColumn<int>("kind");  // 0: parse failure, 1: other failure, 2: caller's text
  QTest::addColumn<QString>("description");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  // The exception's own "could not convert" must not reach the operator; the fixed sentence
  // replaces it.
  QTest::newRow("real-number parse failure") << 0 << "could not convert"
                                             << "Invalid Input"
                                             << "Please enter a real numeric value";
  QTest::newRow("invalid channel") << 1 << "Invalid channel"
                                   << "Error"
                                   << "Invalid channel";
  QTest::newRow("library failure") << 1 << "Upper frequency 900 MHz is outside the range"
                                   << "Error"
                                   << "Upper frequency 900 MHz is outside the range";
  // The title follows the argument's type, not its wording: a plain text stays under "Error" even
  // when it matches the parse message.
  QTest::newRow("caller's text with the parse wording") << 2 << "Please enter a real numeric value"
                                                        << "Error"
                                                        << "Please enter a real numeric value";
}

void TestInputHelpers::error_box_titles() {
  QFETCH(int, kind);
  QFETCH(QString, description);
  QFETCH(QString, title);
  QFETCH(QString, text);
  ModalAnswerer answerer;
  answerer.arm();

  if (kind == 0) {
    orta::error_box(orta::RealParseError(description.toStdString()));
  } else if (kind == 1) {
    orta::error_box(std::runtime_error(description.toStdString()));
  } else {
    orta::error_box(description);
  }

  // Comparing the whole list also catches a second box.
  QCOMPARE(answerer.titles(), QStringList{title});
  QCOMPARE(answerer.seen().at(0).text, text);
  // No parent is passed in the calls above, so the box must stand without one.
  QVERIFY(answerer.seen().at(0).parent.isNull());
}

// Boxes are widgets and need a QApplication, which this macro creates when the test is built with
// Qt Widgets.
QTEST_MAIN(TestInputHelpers)
#include "tst_input_helpers.moc"

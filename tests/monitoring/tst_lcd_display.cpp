// The display that puts texts together from pictures of single digits must look exactly like a
// plain QLCDNumber of the same settings, whatever it shows and however its settings change.
#include <QLCDNumber>
#include <QTest>

#include "monitoring/lcd_display.h"
#include "support/lcd_picture.h"

using orta::LcdDisplay;

namespace {

// A display as the Monitoring tab makes it.
struct MonitorDisplay {
  LcdDisplay display{7};
  MonitorDisplay() {
    display.setSmallDecimalPoint(true);
    display.setSegmentStyle(QLCDNumber::Flat);
    display.setAutoFillBackground(true);
    display.setFixedSize(168, 48);
  }
  bool shows_like_plain(const QString& text) {
    return orta::test::lcd_picture(display) == orta::test::plain_lcd_picture(display, text);
  }
};

}  // namespace

class TestLcdDisplay : public QObject {
  Q_OBJECT

 private slots:
  void looks_like_a_plain_display_data();
  void looks_like_a_plain_display();
  void follows_changes_of_size_colour_and_style();
  void text_given_past_show_text_is_drawn_right();
};

void TestLcdDisplay::looks_like_a_plain_display_data() {
  QTest::addColumn<QString>("text");
  // Readings as the tab writes them, at every length and sign.
  for (const char* text : {"0.000", "10.000", "-5.000", "42.500", "-0.001", "99.999", "100.000",
                           "-99.999", "1234567", "-123456", "3", "", "Error"}) {
    QTest::newRow(text) << QString::fromLatin1(text);
  }
  // Texts the tab never writes, drawn the usual way or put together: each must still look right.
  for (const char* text : {"8.8.8.8.8.8.8.", "1..2", ".5", "12345678", "1:23", "0x1F", " 7. "}) {
    QTest::newRow(text) << QString::fromLatin1(text);
  }
}

void TestLcdDisplay::looks_like_a_plain_display() {
  QFETCH(QString, text);
  MonitorDisplay lcd;
  // Every digit changes, so that nothing of the picture before is left by mistake.
  lcd.display.show_text(QStringLiteral("-88.888"));
  QVERIFY(lcd.shows_like_plain(QStringLiteral("-88.888")));
  lcd.display.show_text(text);
  QVERIFY(lcd.shows_like_plain(text));
}

void TestLcdDisplay::follows_changes_of_size_colour_and_style() {
  MonitorDisplay lcd;
  lcd.display.show_text(QStringLiteral("12.345"));
  QVERIFY(lcd.shows_like_plain(QStringLiteral("12.345")));

  lcd.display.setFixedSize(230, 70);
  QVERIFY(lcd.shows_like_plain(QStringLiteral("12.345")));

  QPalette red = lcd.display.palette();
  red.setColor(QPalette::WindowText, Qt::red);
  red.setColor(QPalette::Window, Qt::black);
  lcd.display.setPalette(red);
  QVERIFY(lcd.shows_like_plain(QStringLiteral("12.345")));

  lcd.display.setSegmentStyle(QLCDNumber::Filled);
  QVERIFY(lcd.shows_like_plain(QStringLiteral("12.345")));
  lcd.display.show_text(QStringLiteral("-6.789"));
  QVERIFY(lcd.shows_like_plain(QStringLiteral("-6.789")));
}

void TestLcdDisplay::text_given_past_show_text_is_drawn_right() {
  MonitorDisplay lcd;
  lcd.display.show_text(QStringLiteral("1.000"));
  QVERIFY(lcd.shows_like_plain(QStringLiteral("1.000")));
  static_cast<QLCDNumber&>(lcd.display).display(QStringLiteral("2.500"));
  QVERIFY(lcd.shows_like_plain(QStringLiteral("2.500")));
}

QTEST_MAIN(TestLcdDisplay)
#include "tst_lcd_display.moc"

// The range panel on a simulated Orta: what each button sends, and the boxes for bad input and
// refused values.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "connected_orta.h"
#include "panels/range_widget.h"
#include "support/modal_answerer.h"

using orta::RangeWidget;
using orta::test::ConnectedOrta;
using orta::test::find_button;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

// Fills in the range panel, clicks its two buttons and compares the journalled call and the box
// raised with what is expected. Frequency and amplitude share one table and one test body; the
// button's text decides which pair of fields is filled. The clicks without a device form a
// separate test, run once with empty fields and once with good numbers. Each run builds a fresh
// device and panel, so neither calls nor typed text carry over.
class TestRangeWidget : public QObject {
  Q_OBJECT

 private slots:
  void starts_with_both_and_empty_fields();
  void buttons_send_data();
  void buttons_send();
  void trial_mode_does_nothing_data();
  void trial_mode_does_nothing();
};

void TestRangeWidget::starts_with_both_and_empty_fields() {
  ConnectedOrta device;
  RangeWidget panel(&device.vco);
  QCOMPARE(panel.title(), "Ranges");
  QCOMPARE(panel.channel->currentText(), "Both");
  // With three entries, of which the first two are "1" and "2", the selected "Both" has to be the
  // last.
  QCOMPARE(panel.channel->count(), 3);
  QCOMPARE(panel.channel->itemText(0), "1");
  QCOMPARE(panel.channel->itemText(1), "2");
  QVERIFY(!panel.channel->isEditable());
  for (const QLineEdit* field : {panel.f_min, panel.f_max, panel.a_min, panel.a_max}) {
    QVERIFY(field->text().isEmpty());
    // Without a validator the operator can type something like "12,5"; it is reported on the click
    // instead of being blocked at the keyboard.
    QVERIFY(field->validator() == nullptr);
  }
  QVERIFY(SimulatedBench::calls().isEmpty());
}

void TestRangeWidget::buttons_send_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<QString>("lower");
  QTest::addColumn<QString>("upper");
  QTest::addColumn<QString>("sent");   // the journal entry, or empty when nothing is sent
  QTest::addColumn<QString>("title");  // the box, or empty
  QTest::addColumn<QString>("text");

  const QString freq = "Set Frequency Range";
  const QString amp = "Set Amplitude Range";
  // "Both" in the panel becomes "all" in the journal, while "1" and "2" become ch1 and ch2.
  QTest::newRow("frequency on both") << freq << "Both"
                                     << "20"
                                     << "300"
                                     << "VCO.SetFrequencyRange(20, 300, all)"
                                     << ""
                                     << "";
  // The numbers are sent, not the texts: " 12.5 " arrives as 12.5 and "1e2" as 100.
  QTest::newRow("frequency on channel 1, spaces and exponent")
      << freq << "1"
      << " 12.5 "
      << "1e2"
      << "VCO.SetFrequencyRange(12.5, 100, ch1)"
      << ""
      << "";
  QTest::newRow("amplitude on channel 2") << amp << "2"
                                          << "10"
                                          << "90"
                                          << "VCO.SetAmplitudeRange(10, 90, ch2)"
                                          << ""
                                          << "";
  // The panel neither swaps nor refuses a reversed pair: 120 and 80 are sent as typed, and no box
  // follows.
  QTest::newRow("lower above upper goes unchanged, lower first")
      << freq << "Both"
      << "120"
      << "80"
      << "VCO.SetFrequencyRange(120, 80, all)"
      << ""
      << "";
  QTest::newRow("empty fields") << freq << "Both"
                                << ""
                                << ""
                                << ""
                                << "Invalid Input"
                                << "Please enter a real numeric value";
  // The lower field reads well as 10, yet nothing may be sent: both values must be read before the
  // call is made.
  QTest::newRow("comma in the upper field") << amp << "1"
                                            << "10"
                                            << "12,5"
                                            << ""
                                            << "Invalid Input"
                                            << "Please enter a real numeric value";
  // Both fields are unreadable but one box is expected, so reading has to stop at the first
  // failure.
  QTest::newRow("lower fails before the upper is read") << freq << "2"
                                                        << "abc"
                                                        << ""
                                                        << ""
                                                        << "Invalid Input"
                                                        << "Please enter a real numeric value";
  // The panel has no limits of its own, so 900 is sent and the device's refusal supplies the text.
  // The refused call still stands in the journal.
  QTest::newRow("device refuses the value")
      << freq << "1"
      << "20"
      << "900"
      << "VCO.SetFrequencyRange(20, 900, ch1)"
      << "Error"
      << "Upper frequency 900 MHz is outside the range 1-500 MHz";
}

void TestRangeWidget::buttons_send() {
  QFETCH(QString, button);
  QFETCH(QString, channel);
  QFETCH(QString, lower);
  QFETCH(QString, upper);
  QFETCH(QString, sent);
  QFETCH(QString, title);
  QFETCH(QString, text);
  ConnectedOrta device;
  RangeWidget panel(&device.vco);
  // The box is not editable, so setCurrentText selects a matching entry and ignores other texts. A
  // row's channel must therefore be one of the panel's own entries.
  panel.channel->setCurrentText(channel);
  // Just the pair belonging to the button is filled. The other pair stays empty, so a button that
  // read the wrong fields would raise a box instead of sending.
  const bool frequency = button.contains("Frequency");
  (frequency ? panel.f_min : panel.a_min)->setText(lower);
  (frequency ? panel.f_max : panel.a_max)->setText(upper);
  ModalAnswerer answerer;
  answerer.arm();

  find_button(&panel, button)->click();

  // Checked straight after the click, so the call must have been made by the time click() returns.
  QCOMPARE(SimulatedBench::calls(), sent.isEmpty() ? QStringList() : QStringList{sent});
  QCOMPARE(answerer.titles(), title.isEmpty() ? QStringList() : QStringList{title});
  if (!title.isEmpty()) {
    QCOMPARE(answerer.seen().at(0).text, text);
  }
  // What was typed stays, whatever happened.
  QCOMPARE((frequency ? panel.f_min : panel.a_min)->text(), lower);
  // Checked after successful and failed clicks alike: " 12.5 " keeps its spaces and is not
  // replaced by the number read from it.
  QCOMPARE((frequency ? panel.f_max : panel.a_max)->text(), upper);
}

void TestRangeWidget::trial_mode_does_nothing_data() {
  QTest::addColumn<QString>("field_text");
  // With a device, empty fields raise a box and good numbers are sent. Expecting neither here
  // shows that the panel gives up before both reading and sending.
  QTest::newRow("empty fields") << "";
  QTest::newRow("good numbers") << "50";
}

void TestRangeWidget::trial_mode_does_nothing() {
  QFETCH(QString, field_text);
  ConnectedOrta device;
  RangeWidget panel(nullptr);
  // All four fields are filled because both buttons are clicked below.
  for (QLineEdit* field : {panel.f_min, panel.f_max, panel.a_min, panel.a_max}) {
    field->setText(field_text);
  }
  ModalAnswerer answerer;
  answerer.arm();

  // Both clicks share one set of checks, so a box or a call from either button fails the test.
  find_button(&panel, "Set Frequency Range")->click();
  find_button(&panel, "Set Amplitude Range")->click();
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  QVERIFY(answerer.seen().isEmpty());
  QVERIFY(SimulatedBench::calls().isEmpty());
}

QTEST_MAIN(TestRangeWidget)
#include "tst_range_widget.moc"

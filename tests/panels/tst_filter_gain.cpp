// Filters and digital gain on a simulated Orta: the fields' reading, the library's defaults on
// Disable, and one gain command per new gain.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "connected_orta.h"
#include "panels/filter_widget.h"
#include "panels/gain_widget.h"
#include "support/modal_answerer.h"

using Kor::Sim::Fault;
using orta::FilterWidget;
using orta::GainWidget;
using orta::test::ConnectedOrta;
using orta::test::find_button;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

// Clicks the filter and gain panels on a simulated device and compares the journalled calls, the
// boxes raised and the widgets' state with what is expected. Each test builds its own
// ConnectedOrta first, which clears the journal, so the calls read back come from the panels under
// test. filter_buttons runs once for each row that filter_buttons_data adds, while the other tests
// stand alone. Where a box might appear, a ModalAnswerer is armed before the click and its record
// is read afterwards.
class TestFilterGain : public QObject {
  Q_OBJECT

 private slots:
  void fields_start_with_their_texts();
  void filter_buttons_data();
  void filter_buttons();
  void gain_sends_once_per_new_gain();
  void gain_failure_shows_nothing();
  void trial_mode_sends_nothing();
};

void TestFilterGain::fields_start_with_their_texts() {
  ConnectedOrta device;
  // The panels send through this pointer on later clicks, so the device is declared first: locals
  // are destroyed in reverse order and the panels go before the VCO.
  FilterWidget filters(&device.vco);
  GainWidget gain(&device.vco);
  QCOMPARE(filters.title(), "Filters");
  QCOMPARE(gain.title(), "Digital Gain");
  QCOMPARE(filters.cic_len->text(), "8");
  QCOMPARE(filters.iir_cutoff->text(), "10.0");
  QCOMPARE(filters.iir_stages->text(), "2");
  QStringList texts;
  // The keys are gain factors, not positions: at(8) is the 8x button although there are four
  // buttons. The comparison below also fixes the iteration order, from 1x up to 8x.
  for (const auto& [factor, radio] : gain.gains) {
    texts.append(radio->text());
  }
  QCOMPARE(texts, (QStringList{"1x", "2x", "4x", "8x"}));
  QVERIFY(gain.gains.at(1)->isChecked());
  // Filling in the starting texts and checking 1x must not itself send a command.
  QVERIFY(SimulatedBench::calls().isEmpty());
}

// The values of a row must follow the order of these columns, and QFETCH finds them by the same
// names. A row expects at most one call and at most one box.
void TestFilterGain::filter_buttons_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("cic_len");
  QTest::addColumn<QString>("cutoff");
  QTest::addColumn<QString>("stages");
  QTest::addColumn<QString>("sent");  // empty: nothing
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");

  QTest::newRow("enable CIC untouched") << "Enable CIC"
                                        << "8"
                                        << "10.0"
                                        << "2"
                                        << "VCO.ConfigureCICFilter(true, 8)"
                                        << ""
                                        << "";
  // Disable must work whatever the field holds. The expected 6 differs from the field's starting
  // 8, so the row tells the default from the starting text.
  QTest::newRow("disable CIC with a bad field sends the default")
      << "Disable CIC"
      << "junk"
      << "10.0"
      << "2"
      << "VCO.ConfigureCICFilter(false, 6)"
      << ""
      << "";
  QTest::newRow("disable CIC with an empty field") << "Disable CIC"
                                                   << ""
                                                   << "10.0"
                                                   << "2"
                                                   << "VCO.ConfigureCICFilter(false, 6)"
                                                   << ""
                                                   << "";
  // The text is refused for its form, although its value is whole. The box is titled "Error" and
  // names the field, unlike the fixed text for a bad real number.
  QTest::newRow("CIC 8.0 is no whole number") << "Enable CIC"
                                              << "8.0"
                                              << "10.0"
                                              << "2"
                                              << ""
                                              << "Error"
                                              << "CIC length must be a whole number, not '8.0'";
  // The upper limit 4294967295 is 2^32 - 1, the largest unsigned 32-bit value. The check precedes
  // the call, so nothing reaches the journal.
  QTest::newRow("CIC -1 refused before sending")
      << "Enable CIC"
      << "-1"
      << "10.0"
      << "2"
      << ""
      << "Error"
      << "CIC length must lie between 0 and 4294967295, not '-1'";
  // 12 fits the panel's own check, so the narrower limit of 1-10 is left to the device. The
  // journal keeps refused calls too, which is why this row expects both a call and a box.
  QTest::newRow("CIC 12 goes to the device, which refuses it")
      << "Enable CIC"
      << "12"
      << "10.0"
      << "2"
      << "VCO.ConfigureCICFilter(true, 12)"
      << "Error"
      << "CIC filter length 12 is outside the range 1-10";
  QTest::newRow("enable IIR untouched") << "Enable IIR"
                                        << "8"
                                        << "10.0"
                                        << "2"
                                        << "VCO.ConfigureIIRFilter(true, 10, 2)"
                                        << ""
                                        << "";
  // The unreadable x and y raise no box, so Disable does not depend on the fields. The stage count
  // sent is 3, not the 2 the field starts with.
  QTest::newRow("disable IIR sends the defaults") << "Disable IIR"
                                                  << "8"
                                                  << "x"
                                                  << "y"
                                                  << "VCO.ConfigureIIRFilter(false, 10, 3)"
                                                  << ""
                                                  << "";
  // The title shows which field failed first: a bad cut-off gives "Invalid Input", while a bad
  // stage count would give "Error" with its own text.
  QTest::newRow("both IIR fields bad: the cut-off is read first")
      << "Enable IIR"
      << "8"
      << "fast"
      << "many"
      << ""
      << "Invalid Input"
      << "Please enter a real numeric value";
  // The cut-off 2.5 is a good real number, so reading goes on to the stages, where 3.5 is refused.
  // Both fields must be read before anything is sent.
  QTest::newRow("bad stage count") << "Enable IIR"
                                   << "8"
                                   << "2.5"
                                   << "3.5"
                                   << ""
                                   << "Error"
                                   << "IIR stages must be a whole number, not '3.5'";
}

void TestFilterGain::filter_buttons() {
  QFETCH(QString, button);
  QFETCH(QString, cic_len);
  QFETCH(QString, cutoff);
  QFETCH(QString, stages);
  QFETCH(QString, sent);
  QFETCH(QString, title);
  QFETCH(QString, text);
  ConnectedOrta device;
  FilterWidget filters(&device.vco);
  filters.cic_len->setText(cic_len);
  filters.iir_cutoff->setText(cutoff);
  filters.iir_stages->setText(stages);
  // The checks follow the click without running the event loop, so the command and its box must
  // both be finished when click() returns. The answerer therefore has to be armed by now.
  ModalAnswerer answerer;
  answerer.arm();

  find_button(&filters, button)->click();

  // An empty column has to become an empty list; a list holding one empty text would not equal it.
  QCOMPARE(SimulatedBench::calls(), sent.isEmpty() ? QStringList() : QStringList{sent});
  QCOMPARE(answerer.titles(), title.isEmpty() ? QStringList() : QStringList{title});
  // QCOMPARE leaves the function on a mismatch, so when a title is expected a box has been
  // recorded before at(0) is read.
  if (!title.isEmpty()) {
    QCOMPARE(answerer.seen().at(0).text, text);
  }
  // The panel must not rewrite the field, even when Disable sent 6 while the field held "junk".
  QCOMPARE(filters.cic_len->text(), cic_len);
}

void TestFilterGain::gain_sends_once_per_new_gain() {
  ConnectedOrta device;
  GainWidget gain(&device.vco);

  // The second click on 4x changes nothing and must send nothing. The last click returns to the
  // starting gain, which still counts as new because 8x was set in between, so four clicks give
  // three calls.
  gain.gains.at(4)->click();
  gain.gains.at(4)->click();
  gain.gains.at(8)->click();
  gain.gains.at(1)->click();

  QCOMPARE(SimulatedBench::calls(),
           (QStringList{"VCO.ApplyDigitalGain(X4)", "VCO.ApplyDigitalGain(X8)",
                        "VCO.ApplyDigitalGain(X1)"}));
  // The journal shows what was sent; this reads the simulator's own state to show that the last
  // gain took effect.
  QCOMPARE(Kor::Sim::State("SIM0", "vco.gain").value_or(""), "X1");
}

void TestFilterGain::gain_failure_shows_nothing() {
  ConnectedOrta device;
  GainWidget gain(&device.vco);
  Kor::Sim::InjectFault("VCO.ApplyDigitalGain",
                        Fault{.kind = Fault::Kind::Throw, .text = "gain stage busy"});
  ModalAnswerer answerer;
  answerer.arm();

  gain.gains.at(2)->click();
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  // A failed gain command is silent, and the button stays where the operator put it: 2x is checked
  // although the call threw.
  QVERIFY(answerer.seen().isEmpty());
  QVERIFY(gain.gains.at(2)->isChecked());
  // One failure must not stop later commands. X2 is in the expected list because the journal keeps
  // the failed call as well.
  gain.gains.at(8)->click();
  QCOMPARE(SimulatedBench::calls(),
           (QStringList{"VCO.ApplyDigitalGain(X2)", "VCO.ApplyDigitalGain(X8)"}));
}

void TestFilterGain::trial_mode_sends_nothing() {
  ConnectedOrta device;
  // A null device puts the panels in trial mode. The connected device is still built, so a stray
  // call would have a journal to appear in.
  FilterWidget filters(nullptr);
  GainWidget gain(nullptr);
  filters.cic_len->setText("");
  ModalAnswerer answerer;
  answerer.arm();

  for (const char* text : {"Enable CIC", "Disable CIC", "Enable IIR", "Disable IIR"}) {
    find_button(&filters, text)->click();
  }
  gain.gains.at(4)->click();
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  // The choice still moves on screen without a device; just the command is left out.
  QVERIFY(gain.gains.at(4)->isChecked());
  QVERIFY(answerer.seen().isEmpty());
  QVERIFY(SimulatedBench::calls().isEmpty());
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
QTEST_MAIN(TestFilterGain)
#include "tst_filter_gain.moc"

// Routing, constant output and RF mute on a simulated Orta: the order of sends, what a button that
// turns off sends (nothing), and the boxes of each panel.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/main_window.h"
#include "connected_orta.h"
#include "panels/constant_widget.h"
#include "panels/rf_mute_widget.h"
#include "panels/routing_widget.h"
#include "support/modal_answerer.h"

using Kor::VCOOutput;
using Kor::Sim::Fault;
using orta::ConstantWidget;
using orta::RFMuteWidget;
using orta::RoutingWidget;
using orta::test::ConnectedOrta;
using orta::test::find_button;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

// Clicks through the routing, constant output and mute panels and checks the exact order of the
// resulting device calls. ConstantAndRouting joins two of the panels, since a value set in the
// constant panel switches rows of the routing panel to constant mode, and those rows then send
// their own route and mode. A frequency ends with a phase resync, an amplitude does not. Faults
// are injected into the simulator before the click that should meet them, and ClearJournal()
// separates the steps of a test. The enumerators are indices into a row's modes, so their order
// must match that of its buttons.
enum Mode { kTrack, kHold, kExternal, kConstant };

// The Control tab's constant and routing panels, built as the main window builds them.
struct ConstantAndRouting {
  // Null pointers are allowed and give the panels without a device, as trial_mode_sends_nothing()
  // uses them.
  explicit ConstantAndRouting(Kor::VCO* vco, Kor::SignalPath* sp)
      : constant(vco, sp), routing(vco, &constant, orta::MainWindow::output_rows()) {}

  // The output must have a row in the panel, because at() throws on an unknown key.
  QRadioButton* mode(VCOOutput output, Mode m) { return routing.rows.at(output).modes.at(m); }
  QComboBox* input(VCOOutput output) { return routing.rows.at(output).input; }

  // Has to stay declared before routing, which takes its address: members are built in declaration
  // order and destroyed in reverse, so constant exists for as long as routing does.
  ConstantWidget constant;
  RoutingWidget routing;
};

}  // namespace

class TestRoutingConstantMute : public QObject {
  Q_OBJECT

 private slots:
  void rows_start_at_their_defaults_and_send_nothing();
  void routing_sends_route_then_mode();
  void routing_failure_shows_nothing_and_keeps_the_choice();
  void constant_setting_order_of_sends_data();
  void constant_setting_order_of_sends();
  void constant_amplitude_twice_sends_the_rows_once();
  void constant_failures_data();
  void constant_failures();
  void mute_rows_data();
  void mute_rows();
  void mute_failure_box();
  void trial_mode_sends_nothing();
};

// Pins the starting state: frequency outputs on Input A, amplitude outputs on Input B, every row
// tracking and both channels running. Setting these defaults must not send anything.
void TestRoutingConstantMute::rows_start_at_their_defaults_and_send_nothing() {
  ConnectedOrta device;
  ConstantAndRouting panels(&device.vco, &device.sp);
  RFMuteWidget mute(&device.vco);

  QCOMPARE(panels.routing.title(), "Routing / Tracking");
  QCOMPARE(panels.constant.title(), "Constant Output");
  QCOMPARE(mute.title(), "RF Mute Control");
  QCOMPARE(panels.input(VCOOutput::CH1_FREQUENCY)->currentText(), "Input A");
  QCOMPARE(panels.input(VCOOutput::CH1_AMPLITUDE)->currentText(), "Input B");
  QCOMPARE(panels.input(VCOOutput::CH2_FREQUENCY)->currentText(), "Input A");
  QCOMPARE(panels.input(VCOOutput::CH2_AMPLITUDE)->currentText(), "Input B");
  for (const auto& [output, row] : panels.routing.rows) {
    QVERIFY(row.modes[kTrack]->isChecked());
    QCOMPARE(row.input->count(), 2);
  }
  QCOMPARE(panels.constant.channel->currentText(), "Both");
  // The last argument picks among buttons with the same text: 0 is the one of channel 1, 1 that of
  // channel 2.
  QVERIFY(find_button<QRadioButton>(&mute, "Run", 0)->isChecked());
  QVERIFY(find_button<QRadioButton>(&mute, "Run", 1)->isChecked());
  QVERIFY(SimulatedBench::calls().isEmpty());
}

void TestRoutingConstantMute::routing_sends_route_then_mode() {
  ConnectedOrta device;
  ConstantAndRouting panels(&device.vco, &device.sp);

  // A change of mode also sends the row's current input, and sends it first, so Input B goes out
  // as a route before HOLD.
  panels.mode(VCOOutput::CH1_AMPLITUDE, kHold)->click();
  QCOMPARE(SimulatedBench::calls(),
           (QStringList{"VCO.Route(CH1_AMPLITUDE, B)", "VCO.TrackingMode(CH1_AMPLITUDE, HOLD)"}));

  Kor::Sim::ClearJournal();
  panels.mode(VCOOutput::CH1_AMPLITUDE, kHold)->click();  // already checked: nothing
  panels.mode(VCOOutput::CH2_FREQUENCY, kExternal)->click();
  QCOMPARE(SimulatedBench::calls(),
           (QStringList{"VCO.Route(CH2_FREQUENCY, A)",
                        "VCO.TrackingMode(CH2_FREQUENCY, PIN_CONTROLLED)"}));

  // A row in "Constant" sends its new input with the constant mode.
  panels.mode(VCOOutput::CH1_FREQUENCY, kConstant)->click();
  // The click above sent a pair of its own, which must not mix with the calls of the input change.
  Kor::Sim::ClearJournal();
  // The row starts on Input A at index 0, so index 1 is a real change; choosing the current index
  // again would emit no change signal.
  panels.input(VCOOutput::CH1_FREQUENCY)->setCurrentIndex(1);
  QCOMPARE(SimulatedBench::calls(), (QStringList{"VCO.Route(CH1_FREQUENCY, B)",
                                                 "VCO.TrackingMode(CH1_FREQUENCY, CONSTANT)"}));
  // The simulator's state confirms that the new route did not take the row out of constant mode.
  QCOMPARE(Kor::Sim::State("SIM0", "vco.tracking.CH1_FREQUENCY").value_or(""), "CONSTANT");
  QCOMPARE(Kor::Sim::State("SIM0", "vco.route.CH1_FREQUENCY").value_or(""), "B");
}

void TestRoutingConstantMute::routing_failure_shows_nothing_and_keeps_the_choice() {
  ConnectedOrta device;
  ConstantAndRouting panels(&device.vco, &device.sp);
  // The fault hits the first of the row's two sends, so the test also shows what becomes of the
  // second.
  Kor::Sim::InjectFault("VCO.Route",
                        Fault{.kind = Fault::Kind::Throw, .text = "routing matrix busy"});
  ModalAnswerer answerer;
  answerer.arm();

  panels.mode(VCOOutput::CH2_AMPLITUDE, kHold)->click();
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  // Routing differs here from the constant and mute panels, which open an "Error" box when a send
  // fails.
  QVERIFY(answerer.seen().isEmpty());
  // The refused call is in the journal, but no TrackingMode follows it: a failed route ends the
  // pair. The button keeps the user's choice all the same.
  QCOMPARE(SimulatedBench::calls(), QStringList{"VCO.Route(CH2_AMPLITUDE, B)"});
  QVERIFY(panels.mode(VCOOutput::CH2_AMPLITUDE, kHold)->isChecked());
}

void TestRoutingConstantMute::constant_setting_order_of_sends_data() {
  QTest::addColumn<QString>("channel");
  QTest::addColumn<QStringList>("sent");
  QTest::addColumn<QList<int>>("constant_rows");  // VCOOutput values now in "Constant"

  // The value goes out before any row turns constant, and the resync comes once, after the last
  // row. For "Both" one call with "all" covers the two channels, while each row still sends its
  // own route and mode.
  QTest::newRow("both channels")
      << "Both"
      << QStringList{"VCO.SetConstantFrequency(150, all)",        "VCO.Route(CH1_FREQUENCY, A)",
                     "VCO.TrackingMode(CH1_FREQUENCY, CONSTANT)", "VCO.Route(CH2_FREQUENCY, A)",
                     "VCO.TrackingMode(CH2_FREQUENCY, CONSTANT)", "SignalPath.PhaseResync()"}
      << QList<int>{int(VCOOutput::CH1_FREQUENCY), int(VCOOutput::CH2_FREQUENCY)};
  // With a single channel the value is addressed to that channel and only its frequency row
  // changes; the other row sends nothing.
  QTest::newRow("channel 1") << "1"
                             << QStringList{"VCO.SetConstantFrequency(150, ch1)",
                                            "VCO.Route(CH1_FREQUENCY, A)",
                                            "VCO.TrackingMode(CH1_FREQUENCY, CONSTANT)",
                                            "SignalPath.PhaseResync()"}
                             << QList<int>{int(VCOOutput::CH1_FREQUENCY)};
  QTest::newRow("channel 2") << "2"
                             << QStringList{"VCO.SetConstantFrequency(150, ch2)",
                                            "VCO.Route(CH2_FREQUENCY, A)",
                                            "VCO.TrackingMode(CH2_FREQUENCY, CONSTANT)",
                                            "SignalPath.PhaseResync()"}
                             << QList<int>{int(VCOOutput::CH2_FREQUENCY)};
}

void TestRoutingConstantMute::constant_setting_order_of_sends() {
  QFETCH(QString, channel);
  QFETCH(QStringList, sent);
  QFETCH(QList<int>, constant_rows);
  ConnectedOrta device;
  ConstantAndRouting panels(&device.vco, &device.sp);
  panels.constant.channel->setCurrentText(channel);
  panels.constant.freq->setText("150");
  ModalAnswerer answerer;
  answerer.arm();

  find_button(&panels.constant, "Set Frequency")->click();

  QCOMPARE(SimulatedBench::calls(), sent);
  QVERIFY(answerer.seen().isEmpty());
  // Goes through all the rows, so it also catches an amplitude row or the other channel's row
  // turning constant by mistake.
  for (const auto& [output, row] : panels.routing.rows) {
    QCOMPARE(row.modes[kConstant]->isChecked(), constant_rows.contains(int(output)));
  }
}

void TestRoutingConstantMute::constant_amplitude_twice_sends_the_rows_once() {
  ConnectedOrta device;
  ConstantAndRouting panels(&device.vco, &device.sp);
  panels.constant.amp->setText("40");
  QPushButton* set_amplitude = find_button(&panels.constant, "Set Amplitude");

  set_amplitude->click();
  // The same pattern as for a frequency, on the amplitude rows and Input B, but with no
  // PhaseResync at the end.
  QCOMPARE(SimulatedBench::calls(),
           (QStringList{"VCO.SetConstantAmplitude(40, all)", "VCO.Route(CH1_AMPLITUDE, B)",
                        "VCO.TrackingMode(CH1_AMPLITUDE, CONSTANT)", "VCO.Route(CH2_AMPLITUDE, B)",
                        "VCO.TrackingMode(CH2_AMPLITUDE, CONSTANT)"}));

  Kor::Sim::ClearJournal();
  set_amplitude->click();
  // The rows are already in constant mode, so the second click changes no button and sends no
  // route or mode. The value itself is sent again even though it is the same.
  QCOMPARE(SimulatedBench::calls(), QStringList{"VCO.SetConstantAmplitude(40, all)"});
}

void TestRoutingConstantMute::constant_failures_data() {
  // An empty fault_op means that no fault is injected, so the error has to come from the panel or
  // from the simulated device itself.
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("fault_op");
  QTest::addColumn<QStringList>("sent");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("rows_constant");

  // The panel stops this input itself: the journal stays empty and the box has a title of its own,
  // "Invalid Input".
  QTest::newRow("empty frequency") << "Set Frequency"
                                   << ""
                                   << "" << QStringList{} << "Invalid Input"
                                   << "Please enter a real numeric value" << false;
  // The number passes the panel's check and is sent; the device refuses it, as 900 is above its
  // limit of 500 MHz. The rows stay as they were, because they change only after the value was
  // accepted.
  QTest::newRow("frequency refused by the device")
      << "Set Frequency"
      << "900"
      << "" << QStringList{"VCO.SetConstantFrequency(900, all)"} << "Error"
      << "Constant frequency 900 MHz is outside the range 1-500 MHz" << false;
  QTest::newRow("amplitude command fails")
      << "Set Amplitude"
      << "20"
      << "VCO.SetConstantAmplitude" << QStringList{"VCO.SetConstantAmplitude(20, all)"} << "Error"
      << "link lost" << false;
  // The resync is the last step, so its failure comes too late to hold back the rows: they have
  // been sent and stay in constant mode.
  QTest::newRow("resync fails after the emissions")
      << "Set Frequency"
      << "150"
      << "SignalPath.PhaseResync"
      << QStringList{"VCO.SetConstantFrequency(150, all)",        "VCO.Route(CH1_FREQUENCY, A)",
                     "VCO.TrackingMode(CH1_FREQUENCY, CONSTANT)", "VCO.Route(CH2_FREQUENCY, A)",
                     "VCO.TrackingMode(CH2_FREQUENCY, CONSTANT)", "SignalPath.PhaseResync()"}
      << "Error"
      << "link lost" << true;
}

void TestRoutingConstantMute::constant_failures() {
  QFETCH(QString, button);
  QFETCH(QString, field);
  QFETCH(QString, fault_op);
  QFETCH(QStringList, sent);
  QFETCH(QString, title);
  QFETCH(QString, text);
  QFETCH(bool, rows_constant);
  ConnectedOrta device;
  ConstantAndRouting panels(&device.vco, &device.sp);
  // The button name decides both which field gets the text and which row is checked at the end.
  const bool frequency = button == "Set Frequency";
  (frequency ? panels.constant.freq : panels.constant.amp)->setText(field);
  if (!fault_op.isEmpty()) {
    Kor::Sim::InjectFault(fault_op.toStdString(),
                          Fault{.kind = Fault::Kind::Throw, .text = "link lost"});
  }
  ModalAnswerer answerer;
  answerer.arm();

  find_button(&panels.constant, button)->click();

  QCOMPARE(SimulatedBench::calls(), sent);
  QCOMPARE(answerer.titles(), QStringList{title});
  QCOMPARE(answerer.seen().at(0).text, text);
  // The channel box is left on "Both", so the row of channel 1 is enough to tell whether the rows
  // were switched.
  const VCOOutput ch1 = frequency ? VCOOutput::CH1_FREQUENCY : VCOOutput::CH1_AMPLITUDE;
  QCOMPARE(panels.mode(ch1, kConstant)->isChecked(), rows_constant);
}

void TestRoutingConstantMute::mute_rows_data() {
  QTest::addColumn<int>("row");  // 0: Ch 1, 1: Ch 2
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("sent");
  QTest::newRow("mute ch 2") << 1 << "Mute"
                             << "VCO.RFMute(MUTE, ch2)";
  QTest::newRow("pin control ch 1") << 0 << "Pin Control"
                                    << "VCO.RFMute(PIN_CONTROLLED, ch1)";
}

void TestRoutingConstantMute::mute_rows() {
  QFETCH(int, row);
  QFETCH(QString, button);
  QFETCH(QString, sent);
  ConnectedOrta device;
  RFMuteWidget mute(&device.vco);

  find_button<QRadioButton>(&mute, button, row)->click();
  QCOMPARE(SimulatedBench::calls(), QStringList{sent});
  // The two channels are separate button groups: a change in one row leaves the other on "Run".
  QVERIFY(find_button<QRadioButton>(&mute, "Run", 1 - row)->isChecked());

  Kor::Sim::ClearJournal();
  // The row left "Run" in the step above, so this click is a real change and sends UNMUTE. Rows
  // count from 0 and channels from 1, so row 1 expects ch2.
  find_button<QRadioButton>(&mute, "Run", row)->click();
  QCOMPARE(SimulatedBench::calls(),
           QStringList{QStringLiteral("VCO.RFMute(UNMUTE, ch%1)").arg(row + 1)});
}

void TestRoutingConstantMute::mute_failure_box() {
  ConnectedOrta device;
  RFMuteWidget mute(&device.vco);
  Kor::Sim::InjectFault("VCO.RFMute",
                        Fault{.kind = Fault::Kind::Throw, .text = "mute relay stuck"});
  ModalAnswerer answerer;
  answerer.arm();

  QRadioButton* mute_ch1 = find_button<QRadioButton>(&mute, "Mute", 0);
  mute_ch1->click();

  QCOMPARE(answerer.titles(), QStringList{"Error"});
  // The box shows the device's text as it is, without the prefix that the drive panel's boxes put
  // in front.
  QCOMPARE(answerer.seen().at(0).text, "mute relay stuck");
  QCOMPARE(answerer.seen().at(0).parent, &mute);
  // The button stays on "Mute" after the failure, so it shows the choice and not the state of the
  // device.
  QVERIFY(mute_ch1->isChecked());
}

void TestRoutingConstantMute::trial_mode_sends_nothing() {
  ConnectedOrta device;
  ConstantAndRouting panels(nullptr, nullptr);
  RFMuteWidget mute(nullptr);
  panels.constant.freq->setText("150");
  panels.constant.amp->setText("");
  ModalAnswerer answerer;
  answerer.arm();

  panels.mode(VCOOutput::CH1_FREQUENCY, kHold)->click();
  // This row starts on Input B, so index 0 is a real change that would send a route if there were
  // a device.
  panels.input(VCOOutput::CH2_AMPLITUDE)->setCurrentIndex(0);
  find_button(&panels.constant, "Set Frequency")->click();
  find_button(&panels.constant, "Set Amplitude")->click();
  find_button<QRadioButton>(&mute, "Mute", 1)->click();
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  QVERIFY(SimulatedBench::calls().isEmpty());
  QVERIFY(answerer.seen().isEmpty());
  QVERIFY(panels.mode(VCOOutput::CH1_FREQUENCY, kHold)->isChecked());
  // Without a device "Set Frequency" does not switch the rows either, while buttons clicked
  // directly still move.
  QVERIFY(!panels.mode(VCOOutput::CH2_FREQUENCY, kConstant)->isChecked());
  QVERIFY(find_button<QRadioButton>(&mute, "Mute", 1)->isChecked());
}

// The .moc include below belongs to this file's own Q_OBJECT class and has to stay in the .cpp.
QTEST_MAIN(TestRoutingConstantMute)
#include "tst_routing_constant_mute.moc"

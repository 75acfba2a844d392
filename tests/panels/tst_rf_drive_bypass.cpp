// RF drive and compensation bypass on a simulated Orta: labels, wiper synchronisation and its
// order of sends, the amplifier's silent revert, and what each panel reports for the save.
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "connected_orta.h"
#include "panels/compensation_bypass_widget.h"
#include "panels/rf_drive_widget.h"
#include "support/modal_answerer.h"

using Kor::Sim::Fault;
using orta::CompensationBypassWidget;
using orta::RFDriveWidget;
using orta::test::ConnectedOrta;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

// Moves the controls of the RF drive and bypass panels as a user would and compares labels,
// toggles, error boxes and the journal of device calls with what is expected. The ConnectedOrta is
// made before the panels that get pointers into it, so it outlives them. The journal belongs to
// the simulator and not to a panel, so a test clears it after its set-up steps to see just the
// calls of the step under test. Qt Test runs a slot that has a matching _data slot once for each
// row added there.
class TestRFDriveBypass : public QObject {
  Q_OBJECT

 private slots:
  void controls_start_at_their_defaults();
  void dds_slider_labels_and_sends_data();
  void dds_slider_labels_and_sends();
  void sync_moves_the_higher_wiper_down_data();
  void sync_moves_the_higher_wiper_down();
  void synced_wiper_reaches_the_device_first_data();
  void synced_wiper_reaches_the_device_first();
  void synced_failures_each_get_a_box();
  void slider_failures_data();
  void slider_failures();
  void amplifier_switch_data();
  void amplifier_switch();
  void bypass_sends_both_paths();
  void bypass_failure_keeps_the_toggle();
  void trial_mode_moves_only_labels();
};

// Pins the state before any input, and that neither building the panels nor reading their startup
// values sends anything to the device.
void TestRFDriveBypass::controls_start_at_their_defaults() {
  ConnectedOrta device;
  RFDriveWidget drive(&device.sp, &device.sysf);
  CompensationBypassWidget bypass(&device.sp);

  QCOMPARE(drive.title(), "RF Drive Controls");
  QCOMPARE(bypass.title(), "Compensation Bypass");
  QCOMPARE(drive.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
  QCOMPARE(bypass.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  // The sliders count in tenths of a percent: 1000 is 100 %, a single step 0.1 %, a page step 1 %
  // and a tick 10 %.
  for (QSlider* slider : {drive.sld_dds, drive.sld_w1, drive.sld_w2}) {
    QCOMPARE(slider->orientation(), Qt::Vertical);
    QCOMPARE(slider->maximum(), 1000);
    QCOMPARE(slider->singleStep(), 1);
    QCOMPARE(slider->pageStep(), 10);
    QCOMPARE(slider->tickInterval(), 100);
    QCOMPARE(slider->tickPosition(), QSlider::TicksRight);
  }
  QCOMPARE(drive.lbl_dds->text(), "50.00 %");
  QCOMPARE(drive.lbl_w1->text(), "100.00 %");
  QCOMPARE(drive.lbl_w2->text(), "100.00 %");
  QVERIFY(drive.tgl_amp_enable->isCheckable() && !drive.tgl_amp_enable->isChecked());
  QVERIFY(drive.btn_sync_wipers->isCheckable() && !drive.btn_sync_wipers->isChecked());
  QCOMPARE(drive.tgl_amp_enable->toolTip(),
           "Enable/disable amplifier output. Default OFF on startup.");
  QCOMPARE(drive.btn_sync_wipers->toolTip(), "When enabled, CH1 and CH2 wipers track each other.");
  QCOMPARE(bypass.tgl_bypass_amp->toolTip(), "Enable/disable amplitude compensation bypass.");
  QCOMPARE(bypass.tgl_bypass_phase->toolTip(), "Enable/disable phase compensation bypass.");

  // The values come back in percent and not in slider units, so the DDS default reads 50.0 here,
  // not 500.
  const RFDriveWidget::StartupValues values = drive.get_startup_values();
  QCOMPARE(values.dds.Value(), 50.0);
  QCOMPARE(values.w1.Value(), 100.0);
  QCOMPARE(values.w2.Value(), 100.0);
  QVERIFY(!values.amp_en);
  QVERIFY(!bypass.get_startup_values().phase_bypass);
  QVERIFY(!bypass.get_startup_values().amp_bypass);
  QVERIFY(SimulatedBench::calls().isEmpty());
}

void TestRFDriveBypass::dds_slider_labels_and_sends_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("sent");
  // The label keeps two decimals while the journal drops trailing zeros, so slider 123 gives
  // "12.30 %" and a send of 12.3. No row uses 500, where the slider starts: setting a value it
  // already has emits nothing, and the journal would stay empty.
  QTest::newRow("bottom") << 0 << "0.00 %"
                          << "SignalPath.UpdateDDSPowerLevel(0)";
  QTest::newRow("one unit") << 1 << "0.10 %"
                            << "SignalPath.UpdateDDSPowerLevel(0.1)";
  QTest::newRow("123") << 123 << "12.30 %"
                       << "SignalPath.UpdateDDSPowerLevel(12.3)";
  QTest::newRow("top") << 1000 << "100.00 %"
                       << "SignalPath.UpdateDDSPowerLevel(100)";
}

void TestRFDriveBypass::dds_slider_labels_and_sends() {
  QFETCH(int, value);
  QFETCH(QString, label);
  QFETCH(QString, sent);
  ConnectedOrta device;
  RFDriveWidget drive(&device.sp, &device.sysf);

  drive.sld_dds->setValue(value);

  QCOMPARE(drive.lbl_dds->text(), label);
  QCOMPARE(SimulatedBench::calls(), QStringList{sent});
  QCOMPARE(drive.get_startup_values().dds.Value(), value / 10.0);
}

void TestRFDriveBypass::sync_moves_the_higher_wiper_down_data() {
  QTest::addColumn<int>("w1");
  QTest::addColumn<int>("w2");
  QTest::addColumn<int>("both");
  QTest::addColumn<QStringList>("sent");
  // The lower wiper wins, so switching sync on never raises a wiper: 300 and 700 both end at 300,
  // and wiper 2 alone is sent, as 30 %.
  QTest::newRow("W2 comes down") << 300 << 700 << 300
                                 << QStringList{"SignalPath.UpdateRFAmplitude(WIPER_2, 30, ch2)"};
  QTest::newRow("W1 comes down") << 800 << 200 << 200
                                 << QStringList{"SignalPath.UpdateRFAmplitude(WIPER_1, 20, ch1)"};
  QTest::newRow("equal: nothing") << 400 << 400 << 400 << QStringList{};
}

void TestRFDriveBypass::sync_moves_the_higher_wiper_down() {
  QFETCH(int, w1);
  QFETCH(int, w2);
  QFETCH(int, both);
  QFETCH(QStringList, sent);
  ConnectedOrta device;
  RFDriveWidget drive(&device.sp, &device.sysf);
  // Sync is still off, so the wipers can be set apart. These moves send too, which is why the
  // journal is cleared before the click.
  drive.sld_w1->setValue(w1);
  drive.sld_w2->setValue(w2);
  Kor::Sim::ClearJournal();

  drive.btn_sync_wipers->click();

  QVERIFY(drive.sync_wipers);
  QCOMPARE(drive.sld_w1->value(), both);
  QCOMPARE(drive.sld_w2->value(), both);
  const QString label = QString::number(both / 10.0, 'f', 2) + " %";
  QCOMPARE(drive.lbl_w1->text(), label);
  QCOMPARE(drive.lbl_w2->text(), label);
  // One send at most: lining up the sliders must not set off the pair of sends that a move makes
  // while sync is on.
  QCOMPARE(SimulatedBench::calls(), sent);

  Kor::Sim::ClearJournal();
  drive.btn_sync_wipers->click();  // off: moves and sends nothing
  QVERIFY(!drive.sync_wipers);
  QVERIFY(SimulatedBench::calls().isEmpty());
}

void TestRFDriveBypass::synced_wiper_reaches_the_device_first_data() {
  QTest::addColumn<bool>("move_w2");
  QTest::addColumn<QStringList>("sent");
  // The wiper that follows is sent before the one that was moved. With W2 moved to 455, wiper 1
  // goes out first at 45.5, then wiper 2.
  QTest::newRow("W2 moved to 455")
      << true
      << QStringList{"SignalPath.UpdateRFAmplitude(WIPER_1, 45.5, ch1)",
                     "SignalPath.UpdateRFAmplitude(WIPER_2, 45.5, ch2)"};
  QTest::newRow("W1 moved to 455")
      << false
      << QStringList{"SignalPath.UpdateRFAmplitude(WIPER_2, 45.5, ch2)",
                     "SignalPath.UpdateRFAmplitude(WIPER_1, 45.5, ch1)"};
}

void TestRFDriveBypass::synced_wiper_reaches_the_device_first() {
  QFETCH(bool, move_w2);
  QFETCH(QStringList, sent);
  ConnectedOrta device;
  RFDriveWidget drive(&device.sp, &device.sysf);
  // Both wipers start at 1000, so this click turns tracking on and moves neither.
  drive.btn_sync_wipers->click();
  Kor::Sim::ClearJournal();

  (move_w2 ? drive.sld_w2 : drive.sld_w1)->setValue(455);

  QCOMPARE(drive.lbl_w1->text(), "45.50 %");
  QCOMPARE(drive.lbl_w2->text(), "45.50 %");
  QCOMPARE(SimulatedBench::calls(), sent);
  // The journal shows what was asked of the device; the simulator's state shows that both values
  // took effect.
  QCOMPARE(Kor::Sim::State("SIM0", "sp.wiper1").value_or(""), "45.5");
  QCOMPARE(Kor::Sim::State("SIM0", "sp.wiper2").value_or(""), "45.5");

  // The other wiper already holds the value: only the moved one is sent.
  Kor::Sim::ClearJournal();
  (move_w2 ? drive.sld_w1 : drive.sld_w2)->setValue(455);
  // The first move already brought this slider to 455. QSlider emits valueChanged only on a real
  // change, so setting 455 again sends nothing.
  QVERIFY(SimulatedBench::calls().isEmpty());
}

void TestRFDriveBypass::synced_failures_each_get_a_box() {
  ConnectedOrta device;
  RFDriveWidget drive(&device.sp, &device.sysf);
  drive.btn_sync_wipers->click();
  Kor::Sim::ClearJournal();
  // A count of 2 lets the fault hit both sends of one synced move.
  Kor::Sim::InjectFault("SignalPath.UpdateRFAmplitude",
                        Fault{.kind = Fault::Kind::Throw, .text = "wiper bus fault", .count = 2});
  // Armed before the move, because the boxes open while setValue() is still running.
  ModalAnswerer answerer;
  answerer.arm();

  drive.sld_w1->setValue(600);

  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma in the list would split the macro's arguments.
  QCOMPARE(answerer.titles(), (QStringList{"Error", "Error"}));
  // Wiper 2 is the follower here, so its failure comes first. It does not stop the send for wiper
  // 1, which then fails with a box of its own.
  QCOMPARE(answerer.seen().at(0).text, "Wiper2 update error: wiper bus fault");
  QCOMPARE(answerer.seen().at(1).text, "Wiper1 update error: wiper bus fault");
  QCOMPARE(SimulatedBench::calls(),
           (QStringList{"SignalPath.UpdateRFAmplitude(WIPER_2, 60, ch2)",
                        "SignalPath.UpdateRFAmplitude(WIPER_1, 60, ch1)"}));
  // Sliders keep the requested position after a failed send; nothing moves them back.
  QCOMPARE(drive.sld_w1->value(), 600);
  QCOMPARE(drive.sld_w2->value(), 600);
}

void TestRFDriveBypass::slider_failures_data() {
  QTest::addColumn<int>("slider");  // 0 DDS, 1 W1, 2 W2
  QTest::addColumn<QString>("op");
  QTest::addColumn<QString>("text");
  // The number is an index into the array built in slider_failures(), so both must keep the same
  // order. W1 and W2 share one device operation and differ only in the box text.
  QTest::newRow("DDS") << 0 << "SignalPath.UpdateDDSPowerLevel"
                       << "DDS update error: fault";
  QTest::newRow("W1") << 1 << "SignalPath.UpdateRFAmplitude"
                      << "Wiper1 update error: fault";
  QTest::newRow("W2") << 2 << "SignalPath.UpdateRFAmplitude"
                      << "Wiper2 update error: fault";
}

void TestRFDriveBypass::slider_failures() {
  QFETCH(int, slider);
  QFETCH(QString, op);
  QFETCH(QString, text);
  ConnectedOrta device;
  RFDriveWidget drive(&device.sp, &device.sysf);
  Kor::Sim::InjectFault(op.toStdString(), Fault{.kind = Fault::Kind::Throw, .text = "fault"});
  ModalAnswerer answerer;
  answerer.arm();

  // The value 250 differs from the starting positions 500 and 1000, so valueChanged fires for
  // whichever slider is picked.
  QSlider* moved = std::array{drive.sld_dds, drive.sld_w1, drive.sld_w2}.at(slider);
  moved->setValue(250);

  QCOMPARE(answerer.titles(), QStringList{"Error"});
  QCOMPARE(answerer.seen().at(0).text, text);
  QCOMPARE(moved->value(), 250);
}

void TestRFDriveBypass::amplifier_switch_data() {
  QTest::addColumn<bool>("fails");
  QTest::newRow("switched on") << false;
  QTest::newRow("switch-on fails") << true;
}

void TestRFDriveBypass::amplifier_switch() {
  QFETCH(bool, fails);
  ConnectedOrta device;
  RFDriveWidget drive(&device.sp, &device.sysf);
  if (fails) {
    Kor::Sim::InjectFault("SystemFunc.EnableAmplifier",
                          Fault{.kind = Fault::Kind::Throw, .text = "amplifier over temperature"});
  }
  ModalAnswerer answerer;
  answerer.arm();

  drive.tgl_amp_enable->click();
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  // One call in both rows: when the switch-on fails, the toggle goes back to off without sending
  // EnableAmplifier(false).
  QCOMPARE(SimulatedBench::calls(), QStringList{"SystemFunc.EnableAmplifier(true)"});
  QCOMPARE(drive.tgl_amp_enable->isChecked(), !fails);
  // The startup values follow the toggle after its revert, so a failed switch-on is not reported
  // as on.
  QCOMPARE(drive.get_startup_values().amp_en, !fails);
  if (fails) {
    QCOMPARE(answerer.titles(), QStringList{"Error"});
    QCOMPARE(answerer.seen().at(0).text, "Amplifier toggle failed: amplifier over temperature");
  } else {
    QVERIFY(answerer.seen().isEmpty());
    QCOMPARE(Kor::Sim::State("SIM0", "sys.amplifier").value_or(""), "on");
  }
}

void TestRFDriveBypass::bypass_sends_both_paths() {
  ConnectedOrta device;
  CompensationBypassWidget bypass(&device.sp);

  bypass.tgl_bypass_amp->click();
  bypass.tgl_bypass_phase->click();
  bypass.tgl_bypass_amp->click();

  // Each click sends both paths in one call, amplitude first and phase second, so the toggle that
  // was not clicked goes out with its current state. The third call therefore still carries BYPASS
  // for phase.
  QCOMPARE(SimulatedBench::calls(),
           (QStringList{"SignalPath.EnableImagePathCompensation(BYPASS, ACTIVE)",
                        "SignalPath.EnableImagePathCompensation(BYPASS, BYPASS)",
                        "SignalPath.EnableImagePathCompensation(ACTIVE, BYPASS)"}));
  QVERIFY(bypass.get_startup_values().phase_bypass);
  QVERIFY(!bypass.get_startup_values().amp_bypass);
}

void TestRFDriveBypass::bypass_failure_keeps_the_toggle() {
  ConnectedOrta device;
  CompensationBypassWidget bypass(&device.sp);
  Kor::Sim::InjectFault("SignalPath.EnableImagePathCompensation",
                        Fault{.kind = Fault::Kind::Throw, .text = "image path locked"});
  ModalAnswerer answerer;
  answerer.arm();

  bypass.tgl_bypass_phase->click();

  QCOMPARE(answerer.titles(), QStringList{"Error"});
  QCOMPARE(answerer.seen().at(0).text, "Failed to apply bypass settings: image path locked");
  // Unlike the amplifier toggle, this one stays where the click put it, and the startup values
  // report the bypass as on although the call failed.
  QVERIFY(bypass.tgl_bypass_phase->isChecked());
  QVERIFY(bypass.get_startup_values().phase_bypass);
}

void TestRFDriveBypass::trial_mode_moves_only_labels() {
  ConnectedOrta device;
  // The panels get null pointers instead of the device above, so its journal must stay empty to
  // the end.
  RFDriveWidget drive(nullptr, nullptr);
  CompensationBypassWidget bypass(nullptr);
  ModalAnswerer answerer;
  answerer.arm();

  drive.sld_w1->setValue(300);
  QCOMPARE(drive.lbl_w1->text(), "30.00 %");
  drive.btn_sync_wipers->click();
  // Wiper 2 was still at 1000, so switching sync on brings it down to 300 even without a device.
  // Only the tracking of later moves needs one.
  QCOMPARE(drive.sld_w2->value(), 300);
  QCOMPARE(drive.lbl_w2->text(), "30.00 %");
  drive.sld_w1->setValue(100);  // no device: the other wiper stays
  QCOMPARE(drive.sld_w2->value(), 300);
  drive.tgl_amp_enable->click();
  bypass.tgl_bypass_amp->click();
  drive.sld_dds->setValue(0);
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  QVERIFY(drive.tgl_amp_enable->isChecked());
  QVERIFY(bypass.tgl_bypass_amp->isChecked());
  QCOMPARE(drive.lbl_dds->text(), "0.00 %");
  // Having no device does not count as a failure: no box opens, and the amplifier toggle stays on
  // instead of reverting.
  QVERIFY(answerer.seen().isEmpty());
  QVERIFY(SimulatedBench::calls().isEmpty());
}

// Generates main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestRFDriveBypass)
#include "tst_rf_drive_bypass.moc"

// "Save Startup State" on a simulated Orta: the stored configuration, the text the operator reads,
// every failure, trial mode, and the device coming up in the saved state after a restart.
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>

#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/main_window.h"
#include "panels/compensation_bypass_widget.h"
#include "panels/rf_drive_widget.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using Kor::Sim::Fault;
using orta::MainWindow;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

// Drives the main window's save on a simulated device and checks three things together: the
// message box, the calls in the simulator's journal and the device's stored state. A save sends
// the startup configuration first and the VCO state second, and a failure in the first keeps the
// second from being sent. Tests set the controls, clear the journal, arm the answerer and only
// then save, because the box opens and is answered inside that call. The last test restarts the
// device and reads back what it kept.
const QStringList kSaveOps{"SystemFunc.StoreStartupConfig", "VCO.SaveStartupState"};

// A key without a value comes back as "?", so a comparison fails with a readable text instead of
// throwing on an empty optional.
QString state(const std::string& key) {
  return QString::fromStdString(Kor::Sim::State("SIM0", key).value_or("?"));
}

// Members are built in the order they are declared and destroyed in reverse. The window comes last
// because it holds plain pointers to vco, sp and sysf, and so it goes before they do.
struct Bench {
  Bench() {
    // Qt ignores click() on a button whose parent is disabled, so controls under the tabs could
    // not be clicked otherwise.
    window->tabs->setEnabled(true);
    // Connecting and building the window may leave entries of their own; the journal a test reads
    // starts after them.
    Kor::Sim::ClearJournal();
  }

  SimulatedBench sim;
  Kor::KORSystem system = SimulatedBench::connected_system();
  Kor::VCO vco{system};
  Kor::SignalPath sp{system};
  Kor::SystemFunc sysf{system};
  std::unique_ptr<MainWindow> window =
      std::make_unique<MainWindow>(system, &vco, &sp, &sysf, nullptr);
};

}  // namespace

class TestSaveState : public QObject {
  Q_OBJECT

 private slots:
  void saved_text_and_configuration_data();
  void saved_text_and_configuration();
  void repeated_save_sends_the_same_again();
  void failures_data();
  void failures();
  void trial_mode_box();
  void device_comes_up_in_the_saved_state();
};

void TestSaveState::saved_text_and_configuration_data() {
  // Slider positions count tenths of a percent: 500 is shown as 50.00% and 123 as 12.30%, while
  // the stored call carries 50 and 12.3.
  QTest::addColumn<int>("dds");
  QTest::addColumn<int>("w1");
  QTest::addColumn<bool>("amp_on");
  QTest::addColumn<bool>("sync");
  QTest::addColumn<bool>("phase_bypass");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("stored");  // the journal entry of StoreStartupConfig

  QTest::newRow("defaults") << 500 << 1000 << false << false << false
                            << "Saved startup state to device:\n"
                               "- VCO settings (frequency, gain, routing, etc.)\n"
                               "- DDS: 50.00%\n"
                               "- CH1 (W1): 100.00%\n"
                               "- CH2 (W2): 100.00%\n"
                               "- Amplifier: OFF\n"
                               "- Phase Compensation: ENABLED\n"
                               "- Amplitude Compensation: ENABLED\n"
                            << "SystemFunc.StoreStartupConfig(50, 100, 100, INDEPENDENT, false, "
                               "ACTIVE, ACTIVE, true)";
  // Only the first wiper is moved, yet both channels are saved as 0, because sync makes the second
  // follow. The stored source remains INDEPENDENT even so. ACTIVE before BYPASS shows that
  // amplitude compensation is passed ahead of phase.
  QTest::newRow("123 with phase bypassed, amplifier on, sync on")
      << 123 << 0 << true << true << true
      << "Saved startup state to device:\n"
         "- VCO settings (frequency, gain, routing, etc.)\n"
         "- DDS: 12.30%\n"
         "- CH1 (W1): 0.00%\n"
         "- CH2 (W2): 0.00%\n"
         "- Amplifier: ON\n"
         "- Phase Compensation: BYPASSED\n"
         "- Amplitude Compensation: ENABLED\n"
      << "SystemFunc.StoreStartupConfig(12.3, 0, 0, INDEPENDENT, true, ACTIVE, BYPASS, true)";
}

void TestSaveState::saved_text_and_configuration() {
  QFETCH(int, dds);
  QFETCH(int, w1);
  QFETCH(bool, amp_on);
  QFETCH(bool, sync);
  QFETCH(bool, phase_bypass);
  QFETCH(QString, text);
  QFETCH(QString, stored);
  Bench bench;
  orta::RFDriveWidget* drive = bench.window->rf_drive;
  // Sync has to be on before the first wiper moves, or the second would stay at its initial 100%.
  if (sync) {
    drive->btn_sync_wipers->click();
  }
  drive->sld_dds->setValue(dds);
  drive->sld_w1->setValue(w1);
  drive->tgl_amp_enable->setChecked(amp_on);
  bench.window->comp_bypass->tgl_bypass_phase->setChecked(phase_bypass);
  // Moving the controls sends commands too. Clearing here leaves just the save's own calls to
  // compare.
  Kor::Sim::ClearJournal();
  ModalAnswerer answerer;
  answerer.arm();

  bench.window->btn_save->click();

  QCOMPARE(answerer.titles(), QStringList{"Saved"});
  QCOMPARE(answerer.seen().at(0).text, text);
  QCOMPARE(answerer.seen().at(0).parent, bench.window.get());
  // The whole list is compared, so an extra call or a swapped order fails as well. Periodic
  // readings are left out because their timing is not part of the save.
  QCOMPARE(SimulatedBench::calls_but_readings(), (QStringList{stored, "VCO.SaveStartupState()"}));
  QCOMPARE(state("nv.startup.source"), "INDEPENDENT");
  QCOMPARE(state("nv.vco_state"), "saved");
}

void TestSaveState::repeated_save_sends_the_same_again() {
  Bench bench;
  ModalAnswerer answerer;
  answerer.arm();

  bench.window->save_state();
  bench.window->save_state();

  const QStringList calls = SimulatedBench::calls_but_readings();
  // Each save makes two calls, so two saves make four. The second pair must equal the first,
  // arguments included, which shows that nothing is skipped as already saved.
  QCOMPARE(calls.size(), 4);
  QCOMPARE(calls.mid(2), calls.mid(0, 2));
  QCOMPARE(answerer.titles(), (QStringList{"Saved", "Saved"}));
}

void TestSaveState::failures_data() {
  QTest::addColumn<QString>("op");
  // The fault kind travels through the table as an int and is cast back to the enum in failures().
  QTest::addColumn<int>("kind");
  QTest::addColumn<QStringList>("sent");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("startup_stored");

  // The box shows the thrown text itself. The VCO save is not attempted and no startup
  // configuration is stored.
  QTest::newRow("StoreStartupConfig fails")
      << "SystemFunc.StoreStartupConfig" << int(Fault::Kind::Throw)
      << QStringList{"SystemFunc.StoreStartupConfig"} << "flash write protected"
      << "none";
  // A false return carries no message, so the box names the call instead and the injected text is
  // not shown.
  QTest::newRow("StoreStartupConfig returns false")
      << "SystemFunc.StoreStartupConfig" << int(Fault::Kind::ReturnFalse)
      << QStringList{"SystemFunc.StoreStartupConfig"} << "StoreStartupConfig returned False"
      << "none";
  // The first call has already succeeded here, so the device keeps the new configuration, with DDS
  // at 50, although the operator is told that the save failed. Nothing is rolled back.
  QTest::newRow("SaveStartupState fails")
      << "VCO.SaveStartupState" << int(Fault::Kind::Throw) << kSaveOps << "flash write protected"
      << "50";
  // The device did not keep its VCO state: a failure, not "Saved".
  QTest::newRow("SaveStartupState returns false")
      << "VCO.SaveStartupState" << int(Fault::Kind::ReturnFalse) << kSaveOps
      << "SaveStartupState returned False"
      << "50";
}

void TestSaveState::failures() {
  QFETCH(QString, op);
  QFETCH(int, kind);
  QFETCH(QStringList, sent);
  QFETCH(QString, text);
  QFETCH(QString, startup_stored);
  Bench bench;
  Kor::Sim::InjectFault(op.toStdString(), Fault{.kind = static_cast<Fault::Kind>(kind),
                                                .text = "flash write protected"});
  ModalAnswerer answerer;
  answerer.arm();

  bench.window->btn_save->click();

  QCOMPARE(answerer.titles(), QStringList{"Save Failed"});
  QCOMPARE(answerer.seen().at(0).text, text);
  QCOMPARE(answerer.seen().at(0).parent, bench.window.get());
  QCOMPARE(SimulatedBench::ops_but_readings(), sent);
  // With nothing stored, the key "nv.startup" itself reads "none"; otherwise the DDS field below
  // it shows that the configuration arrived. The expected value therefore also picks the key.
  QCOMPARE(state(startup_stored == "none" ? "nv.startup" : "nv.startup.dds"), startup_stored);
  // After a failed save the operator must still be able to use the window and try again.
  QVERIFY(bench.window->isEnabled());
}

void TestSaveState::trial_mode_box() {
  SimulatedBench sim;
  // Trial mode gets null device objects, so the save has to stop at its own box before it reaches
  // for any of them.
  MainWindow window(orta::trial_mode, nullptr, nullptr, nullptr, nullptr);
  ModalAnswerer answerer;
  answerer.arm();

  window.save_state();

  QCOMPARE(answerer.titles(), QStringList{"Trial Mode"});
  QCOMPARE(answerer.seen().at(0).text, "Startup state cannot be saved in trial mode.");
  QCOMPARE(answerer.seen().at(0).parent, &window);
  // This checks the unfiltered list, so even a reading would fail the test.
  QVERIFY(SimulatedBench::ops().isEmpty());
}

void TestSaveState::device_comes_up_in_the_saved_state() {
  // The simulator stays outside the inner block, so it outlives the window and the first
  // connection and still holds the stored state for the restart.
  SimulatedBench sim;
  {
    const Kor::KORSystem system = SimulatedBench::connected_system();
    Kor::VCO vco(system);
    Kor::SignalPath sp(system);
    Kor::SystemFunc sysf(system);
    MainWindow window(system, &vco, &sp, &sysf, nullptr);
    window.tabs->setEnabled(true);
    // 123 and 400 are tenths of a percent and must come back as 12.3 and 40. The first wiper is
    // not touched and must return as 100.
    window.rf_drive->sld_dds->setValue(123);
    window.rf_drive->sld_w2->setValue(400);
    window.rf_drive->tgl_amp_enable->click();
    window.comp_bypass->tgl_bypass_amp->click();
    // The gain is set on the VCO directly, past the gain panel, so its return after the restart
    // shows that the VCO state is saved from the device and not from the controls.
    vco.ApplyDigitalGain(Kor::VCOGain::X4);
    ModalAnswerer answerer;
    answerer.arm();
    window.btn_save->click();
    QCOMPARE(answerer.titles(), QStringList{"Saved"});
    // Leave the device somewhere else before it is powered off.
    window.rf_drive->sld_dds->setValue(900);
    // DDS at 90% and gain X1 now differ from the saved 12.3 and X4, so a restart that merely kept
    // the last live values would fail the checks below.
    vco.ApplyDigitalGain(Kor::VCOGain::X1);
    system->Disconnect();
  }

  // A new list of systems forgets the devices: the next scan powers the Orta up afresh.
  Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
  // Connecting again is what brings the device up; the states below are read without any further
  // command to it.
  const Kor::KORSystem restarted = SimulatedBench::connected_system();

  QCOMPARE(state("sp.dds"), "12.3");
  QCOMPARE(state("sp.wiper1"), "100");
  QCOMPARE(state("sp.wiper2"), "40");
  QCOMPARE(state("sys.amplifier"), "on");
  QCOMPARE(state("sp.compensation.amplitude"), "BYPASS");
  QCOMPARE(state("sp.compensation.phase"), "ACTIVE");
  QCOMPARE(state("vco.gain"), "X4");
}

QTEST_MAIN(TestSaveState)
#include "tst_save_state.moc"

// Setups in the panel: Save writes what the panels last sent, Open sets the controls and sends
// each setting once confirmed, one summary box at the end, trial mode sends nothing.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/main_window.h"
#include "app/setup_menu.h"
#include "panels/compensation_bypass_widget.h"
#include "panels/constant_widget.h"
#include "panels/filter_widget.h"
#include "panels/gain_widget.h"
#include "panels/range_widget.h"
#include "panels/rf_drive_widget.h"
#include "panels/rf_mute_widget.h"
#include "panels/routing_widget.h"
#include "setups/setup_file.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using orta::MainWindow;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;
namespace setups = orta::setups;

namespace {

// Exercises the path of a setup through the program: from what the panels last sent to a file, and
// from a file through a question box to the controls, the device and a summary box. Each test
// builds a bench of a simulator, a temporary directory and a window, whose journal is cleared once
// the window is ready. The window borrows the device objects, so it is declared last and destroyed
// first. Tests arm the answerer before they open a setup, then wait for the expected number of
// boxes before checking anything.
struct Bench {
  explicit Bench(bool trial = false) {
    // In trial mode the three pointers stay empty, so the window receives null for each of them.
    if (!trial) {
      system = SimulatedBench::connected_system();
      vco = std::make_unique<Kor::VCO>(system);
      sp = std::make_unique<Kor::SignalPath>(system);
      sysf = std::make_unique<Kor::SystemFunc>(system);
    }
    window = std::make_unique<MainWindow>(
        trial ? orta::DeviceHandle(orta::trial_mode) : orta::DeviceHandle(system), vco.get(),
        sp.get(), sysf.get(), nullptr);
    window->tabs->setEnabled(true);
    Kor::Sim::ClearJournal();
  }

  // Files live in the bench's temporary directory, which QTemporaryDir removes together with the
  // bench, so tests cannot see each other's setups.
  QString file(const QString& name) const { return dir.filePath(name); }

  void write(const QString& name, const setups::Setup& setup) const {
    setups::WriteSetupFile(file(name).toStdString(), setup);
  }

  SimulatedBench sim;
  QTemporaryDir dir;
  Kor::KORSystem system;
  std::unique_ptr<Kor::VCO> vco;
  std::unique_ptr<Kor::SignalPath> sp;
  std::unique_ptr<Kor::SystemFunc> sysf;
  std::unique_ptr<MainWindow> window;
};

// Eight settings of five kinds, each away from the panels' initial values.
setups::Setup bench_setup() {
  setups::Setup setup;
  auto& s = setup.settings;
  // A range for both channels counts as two settings, one per channel. With the five below, the
  // boxes speak of 7.
  s.frequency_range = {setups::Range{40, 120}, setups::Range{40, 120}};
  // Index 1 is the CH1_AMPLITUDE output, as the sent calls show. The last field is a constant
  // frequency, left empty because HOLD does not use one.
  s.routing[1] = setups::RoutingRow{Kor::VCOInput::A, Kor::VCOTracking::HOLD, std::nullopt};
  // Arrays by channel start at 0, so this mutes channel 2, while wipers[0] below belongs to
  // channel 1.
  s.rf_mute[1] = Kor::VCOMute::MUTE;
  s.dds_power = 42.5;
  s.wipers[0] = 30;
  s.digital_gain = Kor::VCOGain::X4;
  return setup;
}

// Builds an answer that presses the button with the given text. If the box has no such button it
// is closed instead, so a test does not hang in a modal box it did not expect.
ModalAnswerer::Answer click(const QString& text) {
  return [text](QWidget* modal) {
    for (auto* button : modal->findChildren<QAbstractButton*>()) {
      // Button texts may carry a mnemonic mark, as in "&Cancel". It is removed from the returned
      // copy, so the button itself keeps it.
      if (button->text().remove('&') == text) {
        button->click();
        // The click may end the modal box, so the loop must not go on to its other buttons.
        return;
      }
    }
    ModalAnswerer::close_modal(modal);
  };
}

}  // namespace

class TestSetups : public QObject {
  Q_OBJECT

 private slots:
  void save_writes_what_the_panels_last_sent();
  void saved_setup_opens_on_a_fresh_panel_as_it_was_sent();
  void open_sends_in_order_and_reports_a_refusal_in_one_box();
  void cancel_and_bad_files_send_nothing_data();
  void cancel_and_bad_files_send_nothing();
  void trial_mode_sets_the_controls_and_sends_nothing();
  void setup_on_start_follows_the_startup_warning_without_a_question();
  void file_menu();
};

void TestSetups::save_writes_what_the_panels_last_sent() {
  Bench bench;
  MainWindow& w = *bench.window;
  // "Both" makes one set_freq() record the range for channel 1 and channel 2, which is why two
  // ranges are expected below.
  w.ranges->channel->setCurrentText("Both");
  w.ranges->f_min->setText("40");
  w.ranges->f_max->setText("120");
  w.ranges->set_freq();
  w.routing->rows.at(Kor::VCOOutput::CH1_AMPLITUDE).modes[1]->click();  // Hold
  // Sending a constant for channel 1 also changes that channel's frequency row to CONSTANT with
  // 80, so the saved routing has an entry for a row that was never clicked.
  w.constant->channel->setCurrentText("1");
  w.constant->freq->setText("80");
  w.constant->set_freq();
  w.mute->rows[1][1]->click();  // Ch 2 Mute
  w.comp_bypass->tgl_bypass_amp->click();
  w.rf_drive->tgl_amp_enable->click();
  // The slider counts tenths of a percent: 425 is saved as 42.5, and 300 on the second wiper as
  // 30.
  w.rf_drive->sld_dds->setValue(425);
  w.rf_drive->sld_w2->setValue(300);
  w.filters->cic_len->setText("9");
  w.filters->enable_cic();
  w.filters->disable_iir();
  w.gain->gains.at(4)->click();

  // Typed but not sent, and sent but refused: neither is saved.
  w.ranges->f_min->setText("55");
  w.filters->iir_stages->setText("7");
  // The fault must be in place before the slider moves, since moving it is what sends the
  // amplitude.
  Kor::Sim::InjectFault("SignalPath.UpdateRFAmplitude", {.text = "Wiper stuck"});
  ModalAnswerer answerer;
  answerer.arm();
  w.rf_drive->sld_w1->setValue(100);
  // Waiting for the refusal box makes sure the failed send is over before the setup is saved.
  QVERIFY(answerer.wait_for(1));

  QVERIFY(w.setup_menu->save_setup(bench.file("bench.orta-setup")));
  const setups::Setup saved = setups::ReadSetupFile(bench.file("bench.orta-setup").toStdString());

  setups::Settings expected;
  expected.frequency_range = {setups::Range{40, 120}, setups::Range{40, 120}};
  // The test never picks an input. A for this row and B for the next are what the panel had
  // selected from the start.
  expected.routing[0] = setups::RoutingRow{Kor::VCOInput::A, Kor::VCOTracking::CONSTANT, 80.0};
  expected.routing[1] = setups::RoutingRow{Kor::VCOInput::B, Kor::VCOTracking::HOLD, std::nullopt};
  expected.rf_mute[1] = Kor::VCOMute::MUTE;
  expected.compensation_bypass = setups::Bypass{true, false};
  expected.amplifier = true;
  expected.dds_power = 42.5;
  expected.wipers[1] = 30.0;
  expected.cic_filter = setups::CicFilter{true, 9};
  // Disabling the filter was sent, so the entry is there with its default values. The 7 stages
  // typed afterwards do not appear, and neither does a value for the first wiper.
  expected.iir_filter = setups::IirFilter{};
  expected.digital_gain = Kor::VCOGain::X4;
  // Comparing the written text makes a mismatch readable. Only the settings go in, because the
  // saved setup also names a device, which is checked separately.
  QCOMPARE(QString::fromStdString(setups::SetupText({.settings = saved.settings})),
           QString::fromStdString(setups::SetupText({.settings = expected})));
  // Guards the optional before the next two lines read through it.
  QVERIFY(saved.device);
  QCOMPARE(saved.device->model, "Orta");
  QCOMPARE(saved.device->port, "SIM0");
  QCOMPARE(w.setup_menu->recent(), QStringList{bench.file("bench.orta-setup")});
}

void TestSetups::saved_setup_opens_on_a_fresh_panel_as_it_was_sent() {
  setups::Setup setup = bench_setup();
  // Index 2 is the CH2_FREQUENCY row. Its constant of 75 must also show up in the constant panel,
  // with channel 2 selected.
  setup.settings.routing[2] =
      setups::RoutingRow{Kor::VCOInput::B, Kor::VCOTracking::CONSTANT, 75.0};
  setup.settings.compensation_bypass = setups::Bypass{false, true};
  setup.settings.amplifier = true;
  setup.settings.sync_wipers = false;
  setup.settings.cic_filter = setups::CicFilter{true, 3};
  setup.settings.iir_filter = setups::IirFilter{true, 2.5, 4};
  setup.settings.amplitude_range[1] = setups::Range{5, 95};
  Bench bench;
  bench.write("all.orta-setup", setup);
  ModalAnswerer answerer;
  answerer.arm();
  bench.window->setup_menu->open_setup(bench.file("all.orta-setup"));
  // Two boxes come in turn, the question and the summary. The controls and the journal are checked
  // once the second has been seen.
  QVERIFY(answerer.wait_for(2));
  QCOMPARE(answerer.titles(), QStringList({"Open Setup", "Setup Applied"}));

  // Every setting applied is now what the panel last sent, so saving gives the file back.
  QCOMPARE(bench.window->sent_settings, setup.settings);

  // The controls show the file's values.
  MainWindow& w = *bench.window;
  QCOMPARE(w.ranges->f_min->text(), "40");
  // The selector follows the last range shown: amplitude, given for channel 2 only.
  QCOMPARE(w.ranges->channel->currentText(), "2");
  QCOMPARE(w.ranges->a_max->text(), "95");
  QVERIFY(w.routing->rows.at(Kor::VCOOutput::CH1_AMPLITUDE).modes[1]->isChecked());
  const auto& ch2_freq = w.routing->rows.at(Kor::VCOOutput::CH2_FREQUENCY);
  QVERIFY(ch2_freq.modes[3]->isChecked());
  // The input list starts with A at index 0, so 1 means B.
  QCOMPARE(ch2_freq.input->currentIndex(), 1);
  QCOMPARE(w.constant->freq->text(), "75");
  QCOMPARE(w.constant->channel->currentText(), "2");
  QVERIFY(w.mute->rows[1][1]->isChecked());
  // The file says nothing about channel 1, so its row keeps the initial choice.
  QVERIFY(w.mute->rows[0][0]->isChecked());
  QVERIFY(!w.comp_bypass->tgl_bypass_amp->isChecked());
  QVERIFY(w.comp_bypass->tgl_bypass_phase->isChecked());
  QVERIFY(w.rf_drive->tgl_amp_enable->isChecked());
  QCOMPARE(w.rf_drive->sld_dds->value(), 425);
  QCOMPARE(w.rf_drive->lbl_dds->text(), "42.50 %");
  QCOMPARE(w.rf_drive->sld_w1->value(), 300);
  QCOMPARE(w.rf_drive->lbl_w1->text(), "30.00 %");
  // The file gives no second wiper, so it stays at 100% while the first moves to 30%. This relies
  // on sync being off, or it would follow.
  QCOMPARE(w.rf_drive->sld_w2->value(), 1000);
  QCOMPARE(w.filters->cic_len->text(), "3");
  QCOMPARE(w.filters->iir_cutoff->text(), "2.5");
  QCOMPARE(w.filters->iir_stages->text(), "4");
  QVERIFY(w.gain->gains.at(4)->isChecked());

  // Setting the controls ran none of their handlers: each setting went out once, and the
  // handlers answer the next click as usual.
  QCOMPARE(SimulatedBench::ops_but_readings().count("VCO.ApplyDigitalGain"), 1);
  QCOMPARE(SimulatedBench::ops_but_readings().count("SignalPath.UpdateDDSPowerLevel"), 1);
  Kor::Sim::ClearJournal();
  // Choosing Track on this row sends two calls, the route and then the tracking mode.
  w.routing->rows.at(Kor::VCOOutput::CH1_AMPLITUDE).modes[0]->click();
  // X4 is already selected by the setup, so clicking it again sends nothing; the expected list has
  // only the routing calls.
  w.gain->gains.at(4)->click();
  QCOMPARE(SimulatedBench::calls_but_readings(),
           QStringList({"VCO.Route(CH1_AMPLITUDE, A)", "VCO.TrackingMode(CH1_AMPLITUDE, TRACK)"}));
}

void TestSetups::open_sends_in_order_and_reports_a_refusal_in_one_box() {
  Bench bench;
  bench.write("bench.orta-setup", bench_setup());
  // The DDS power sits in the middle of the sending order, so the test can see that the settings
  // after it are still sent.
  Kor::Sim::InjectFault("SignalPath.UpdateDDSPowerLevel", {.text = "DDS regulator tripped"});
  ModalAnswerer answerer;
  answerer.arm();
  bench.window->setup_menu->open_setup(bench.file("bench.orta-setup"));
  QVERIFY(answerer.wait_for(2));

  // There are eight calls for seven settings, because routing takes one call for the input and one
  // for the mode. The refused DDS call is in the list as well, since the journal records attempts.
  QCOMPARE(
      SimulatedBench::calls_but_readings(),
      QStringList({"VCO.SetFrequencyRange(40, 120, ch1)", "VCO.SetFrequencyRange(40, 120, ch2)",
                   "VCO.Route(CH1_AMPLITUDE, A)", "VCO.TrackingMode(CH1_AMPLITUDE, HOLD)",
                   "VCO.RFMute(MUTE, ch2)", "SignalPath.UpdateDDSPowerLevel(42.5)",
                   "SignalPath.UpdateRFAmplitude(WIPER_1, 30, ch1)", "VCO.ApplyDigitalGain(X4)"}));
  QCOMPARE(answerer.titles(), QStringList({"Open Setup", "Setup Applied"}));
  // A fresh panel has sent nothing yet, so each line starts from "not set", even though the
  // controls already show initial values.
  QCOMPARE(answerer.seen()[0].text,
           "Apply bench.orta-setup to the device?\n\n"
           "It changes 7 settings from what the panels last sent:\n"
           "frequency_range.ch1: not set -> 40 to 120 MHz\n"
           "frequency_range.ch2: not set -> 40 to 120 MHz\n"
           "routing.CH1_AMPLITUDE: not set -> input A, HOLD\n"
           "rf_mute.ch2: not set -> MUTE\n"
           "dds_power: not set -> 42.5 %\n"
           "wipers.ch1: not set -> 30 %\n"
           "digital_gain: not set -> X4");
  // One refusal out of seven leaves 6 applied. The refused setting is listed first with the
  // device's own text and is missing from the applied ones.
  QCOMPARE(answerer.seen()[1].text,
           "bench.orta-setup: 6 of 7 settings applied.\n\n"
           "Refused by the device:\n"
           "dds_power = 42.5 %: DDS regulator tripped\n\n"
           "Applied:\n"
           "frequency_range.ch1 = 40 to 120 MHz\n"
           "frequency_range.ch2 = 40 to 120 MHz\n"
           "routing.CH1_AMPLITUDE = input A, HOLD\n"
           "rf_mute.ch2 = MUTE\n"
           "wipers.ch1 = 30 %\n"
           "digital_gain = X4");
  // The refused setting is not what the panel last sent; its control shows the file's value.
  QVERIFY(!bench.window->sent_settings.dds_power);
  QCOMPARE(bench.window->rf_drive->sld_dds->value(), 425);
}

void TestSetups::cancel_and_bad_files_send_nothing_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  // The bad rows are made by editing a valid text in one place, so each is rejected for that one
  // reason.
  const QByteArray good = QByteArray::fromStdString(setups::SetupText(bench_setup()));
  QTest::newRow("cancelled") << good << "Open Setup"
                             << "Apply bench.orta-setup to the device?";
  // The reader knows version 1, so 2 must be turned down before any setting is used.
  QTest::newRow("newer version") << QByteArray(good).replace("\"version\": 1", "\"version\": 2")
                                 << "Open Setup Failed"
                                 << "version: 2 is newer than this program reads (1)";
  // 42.5 becomes 420, which is well-formed JSON but outside the 0-100 % that the setting allows.
  QTest::newRow("out of range") << QByteArray(good).replace("42.5", "420") << "Open Setup Failed"
                                << "settings.dds_power: 420 % is outside the range 0-100 %";
  QTest::newRow("not JSON") << QByteArray("{\"format\": \"orta-setup\"") << "Open Setup Failed"
                            << "not a JSON document";
}

void TestSetups::cancel_and_bad_files_send_nothing() {
  QFETCH(QByteArray, content);
  QFETCH(QString, title);
  QFETCH(QString, text);
  Bench bench;
  // The bytes are written directly, because Bench::write() takes a Setup and could not produce a
  // damaged file.
  QFile file(bench.file("bench.orta-setup"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
  // Closing flushes the bytes to disk, which has to happen before open_setup() reads the file.
  file.close();
  ModalAnswerer answerer;
  // The cancelled row gets its Cancel pressed. A failure box without that button is closed by the
  // fallback in click().
  answerer.arm({click("Cancel")});
  bench.window->setup_menu->open_setup(file.fileName());
  QVERIFY(answerer.wait_for(1));
  QCOMPARE(answerer.titles(), QStringList{title});
  // Matching a part is enough, since the question goes on with a list of changes. On a mismatch
  // the full text of the box is printed.
  QVERIFY2(answerer.seen()[0].text.contains(text), qPrintable(answerer.seen()[0].text));
  QVERIFY(SimulatedBench::ops_but_readings().isEmpty());
  // 500 and gain X1 are the initial values, so neither a cancelled nor a rejected setup may touch
  // the controls.
  QCOMPARE(bench.window->rf_drive->sld_dds->value(), 500);
  QVERIFY(bench.window->gain->gains.at(1)->isChecked());
}

void TestSetups::trial_mode_sets_the_controls_and_sends_nothing() {
  Bench bench(true);
  bench.write("bench.orta-setup", bench_setup());
  ModalAnswerer answerer;
  answerer.arm();
  bench.window->setup_menu->open_setup(bench.file("bench.orta-setup"));
  QVERIFY(answerer.wait_for(2));
  QCOMPARE(answerer.titles(), QStringList({"Open Setup", "Setup Opened"}));
  QCOMPARE(answerer.seen()[1].text,
           "Trial mode: the controls show bench.orta-setup; nothing was sent.");
  // The raw journal is checked here, so not even a reading may have gone out.
  QVERIFY(Kor::Sim::Journal().empty());
  QCOMPARE(bench.window->rf_drive->sld_dds->value(), 425);
  QVERIFY(bench.window->gain->gains.at(4)->isChecked());
  QVERIFY(bench.window->mute->rows[1][1]->isChecked());
  // The controls now show the file, but nothing was sent, so there is no last sent value to
  // record.
  QVERIFY(!bench.window->sent_settings.dds_power);
}

void TestSetups::setup_on_start_follows_the_startup_warning_without_a_question() {
  Bench bench;
  bench.write("bench.orta-setup", bench_setup());
  bench.window->setup_on_start = bench.file("bench.orta-setup");
  // The bench enables the tabs; this puts them back to the locked state, so the check at the end
  // proves that the warning unlocks them.
  bench.window->tabs->setEnabled(false);
  ModalAnswerer answerer;
  answerer.arm();
  bench.window->show_startup_warning();
  QVERIFY(answerer.wait_for(2));
  // The two boxes are the start-up warning and the summary. An "Open Setup" question in between
  // would shift the title checked next.
  QCOMPARE(answerer.titles().size(), 2);
  QCOMPARE(answerer.titles()[1], "Setup Applied");
  QVERIFY(answerer.seen()[1].text.startsWith("bench.orta-setup: 7 of 7 settings applied."));
  QVERIFY(bench.window->tabs->isEnabled());
  QCOMPARE(SimulatedBench::ops_but_readings().count("VCO.ApplyDigitalGain"), 1);
}

void TestSetups::file_menu() {
  Bench bench;
  orta::SetupMenu& menu = *bench.window->setup_menu;
  QCOMPARE(menu.file_menu->title(), "&File");
  QCOMPARE(menu.open_action->shortcut(), QKeySequence(QKeySequence::Open));
  QCOMPARE(menu.save_action->shortcut(), QKeySequence(QKeySequence::Save));
  QCOMPARE(menu.quit_action->shortcut(), QKeySequence(QKeySequence::Quit));
  // With no setup used yet there is nothing to list, so the submenu is disabled.
  QVERIFY(!menu.recent_menu->isEnabled());

  // The list keeps five, newest first. After "f" it is f, e, d, c, b, with "a" pushed out; saving
  // "a" again puts it in front and drops "b".
  for (const char* name : {"a", "b", "c", "d", "e", "f", "a"}) {
    QVERIFY(menu.save_setup(bench.file(QString::fromLatin1(name) + ".orta-setup")));
  }
  QCOMPARE(menu.recent(), QStringList({bench.file("a.orta-setup"), bench.file("f.orta-setup"),
                                       bench.file("e.orta-setup"), bench.file("d.orta-setup"),
                                       bench.file("c.orta-setup")}));
  QCOMPARE(menu.recent_menu->actions().size(), 5);
  QVERIFY(menu.recent_menu->isEnabled());

  ModalAnswerer answerer;  // the start-up warning that showing the window opens
  answerer.arm();
  bench.window->show();
  // The warning has to be answered before quitting, or its modal box would still stand over the
  // window.
  QVERIFY(answerer.wait_for(1));
  QVERIFY(bench.window->isVisible());
  menu.quit_action->trigger();
  QVERIFY(!bench.window->isVisible());
}

QTEST_MAIN(TestSetups)
#include "tst_setups.moc"

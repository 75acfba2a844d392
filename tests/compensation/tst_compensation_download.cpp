// Downloading and storing from the Compensation tab on a simulated Orta: the device calls in
// order, every failure the operator can meet, the stored names, trial mode, and the bypass
// toggles of the Control tab after a download.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/main_window.h"
#include "compensation/compensation_widget.h"
#include "compensation/lut_transfer.h"
#include "compensation_tab.h"
#include "panels/compensation_bypass_widget.h"
#include "support/compensation_parts.h"
#include "support/file_dialog_answer.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using Kor::Sim::Fault;
using orta::CompensationWidget;
using orta::test::choose_file;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

// The samples matter for their size as well as their path: the global table has 201 points and
// each table of the two-channel one 256, and the tests compare these numbers with the simulator's
// comp.table.
const QString kGlobal = orta::test::example_lut(QStringLiteral("global_40-120MHz.lut"));
const QString kTwoChannels = orta::test::example_lut(QStringLiteral("per_channel_2ch.lut"));

// These names both filter the journal and say where a fault goes in, so they must match the
// simulator's own spelling. With a misspelt name, a check that nothing was sent would pass without
// proving anything.
const QString kSubscribe =
    QStringLiteral("CompensationTableDownload.CompensationTableDownloadEventSubscribe");
const QString kUnsubscribe =
    QStringLiteral("CompensationTableDownload.CompensationTableDownloadEventUnsubscribe");
const QString kStartDownload = QStringLiteral("CompensationTableDownload.StartDownload");
const QString kStartVerify = QStringLiteral("CompensationTableDownload.StartVerify");
const QString kEnablePaths = QStringLiteral("SignalPath.EnableImagePathCompensation");
const QString kStore = QStringLiteral("CompensationTableDownload.Store");

QStringList repeated(const QString& op, int times) {
  QStringList ops;
  for (int i = 0; i < times; ++i) ops.append(op);
  return ops;
}

// One phase as the device sees it: four subscriptions, the start, four removals.
QStringList phase(const QString& start) {
  // That makes nine entries, so a global download that succeeds is expected to leave 1 + 9 + 9 =
  // 19 operations, counting the call that enables the paths.
  return repeated(kSubscribe, 4) + QStringList{start} + repeated(kUnsubscribe, 4);
}

// The filter for comparing whole sequences. GetVerifyError is in it although no test expects it:
// an exact comparison after a good download then also shows that the error was not asked for.
const QStringList kTableOps = {kSubscribe,
                               kUnsubscribe,
                               kStartDownload,
                               kStartVerify,
                               kEnablePaths,
                               kStore,
                               QStringLiteral("CompensationTableDownload.GetVerifyError")};

// The tab with `file` loaded, and the journal cleared of the load.
struct Tab : orta::test::CompensationTab {
  // The journal is cleared after the load, so what a test reads from it comes from its own
  // presses. The result of the load is not checked here; if it failed, the buttons would stay
  // disabled and the first press would show no box.
  explicit Tab(const QString& file, bool trial = false) : CompensationTab(trial) {
    load(file);
    Kor::Sim::ClearJournal();
  }

  // Presses a button and records the boxes it leads to.
  QList<ModalAnswerer::Seen> press(QPushButton* button) {
    // The answerer is armed first because click() returns only when the whole action is over, its
    // modal box included. click() does nothing on a disabled button, so the list is then empty.
    answerer.arm();
    button->click();
    answerer.disarm();
    return answerer.seen();
  }

  // A key the simulator does not hold reads as "<absent>", so a missing entry can be told from an
  // empty value. It is static so that a test that builds its own window can use it without a Tab.
  static QString state(const std::string& key) {
    return QString::fromStdString(Kor::Sim::State("SIM0", key).value_or("<absent>"));
  }
};

// Starts from the current timing and replaces one field, so the other simulated delays stay as
// they were.
void set_download_time(std::chrono::milliseconds download) {
  auto timing = Kor::Sim::CurrentTiming();
  timing.download = download;
  Kor::Sim::SetTiming(timing);
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table, and the
// slot of the same name without the ending runs once for each row, reading it with QFETCH.
class TestCompensationDownload : public QObject {
  Q_OBJECT

 private slots:
  // The answerer works on Qt widgets in this process, so the file dialog has to be Qt's own. The
  // attribute is set before the first dialog is built.
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

  void downloads_a_global_table_in_order() {
    Tab tab(kGlobal);
    const auto seen = tab.press(tab.ui->btn_download);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Download complete"));
    QCOMPARE(seen[0].text, QStringLiteral("Global LUT downloaded and verified successfully."));
    // The exact list also fixes the borders between the phases: the download's four subscriptions
    // are gone before the verify phase makes its own, so no event of the first can be taken for
    // one of the second.
    QCOMPARE(SimulatedBench::ops(kTableOps),
             QStringList{kEnablePaths} + phase(kStartDownload) + phase(kStartVerify));
    QCOMPARE(Tab::state("sp.compensation.amplitude"), QStringLiteral("ACTIVE"));
    QCOMPARE(Tab::state("comp.table"), QStringLiteral("201"));
    QVERIFY(tab.ui->btn_download->isEnabled());
    QVERIFY(tab.ui->btn_load->isEnabled());
  }

  void downloads_each_channel_table() {
    Tab tab(kTwoChannels);
    const auto seen = tab.press(tab.ui->btn_download);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text,
             QStringLiteral("Per-channel LUT downloaded and verified successfully: CH1, CH2"));
    // Each channel is verified before the next one is downloaded. The order is not two downloads
    // followed by two verifies, which is why a failure on a later channel leaves the earlier ones
    // complete.
    QCOMPARE(SimulatedBench::ops({kStartDownload, kStartVerify}),
             (QStringList{kStartDownload, kStartVerify, kStartDownload, kStartVerify}));
  }

  void each_failure_shows_its_box_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    // The time a phase may take: the program's own 15 s wherever a phase must succeed or ends by
    // itself, short only where running out of time is the point.
    QTest::addColumn<double>("phase_limit_s");
    // The fault kind travels through the table as a plain int, and the test casts it back to
    // Fault::Kind.
    const auto row = [](const char* name, const QString& op, Fault::Kind kind, const char* text,
                        double phase_limit_s = orta::kPhaseTimeLimitS) {
      QTest::newRow(name) << op << static_cast<int>(kind) << QString::fromUtf8(text)
                          << phase_limit_s;
    };
    // The kinds fail at different points: ReturnFalse and Throw end the phase at the call itself,
    // FailEvent lets the start succeed and reports the failure by event, and NoEvent leaves the
    // phase to run into its time limit. A thrown text reaches the box unchanged.
    row("download refused", kStartDownload, Fault::Kind::ReturnFalse,
        "StartDownload returned False for global LUT");
    row("download error event", kStartDownload, Fault::Kind::FailEvent,
        "Download failed for global LUT: download_error");
    row("download start fails", kStartDownload, Fault::Kind::Throw, "Injected fault");
    row("no download event", kStartDownload, Fault::Kind::NoEvent,
        "Timed out waiting for download global LUT result", 0.3);
    row("verify refused", kStartVerify, Fault::Kind::ReturnFalse,
        "StartVerify returned False for global LUT");
    row("verify fails", kStartVerify, Fault::Kind::FailEvent,
        "Verify failed for global LUT: verify_fail (error=5)");
    // The download before it must still finish within the limit, on a loaded machine too.
    row("no verify event", kStartVerify, Fault::Kind::NoEvent,
        "Timed out waiting for verify global LUT result", 2.0);
    // Here the phase breaks while it is still subscribing. The test expects the four removals all
    // the same, so cleaning up must not depend on how many subscriptions were made.
    row("subscription fails", kSubscribe, Fault::Kind::Throw, "Injected fault");
  }

  // Whatever ends a phase, its four subscriptions are removed, and only the error box shows.
  void each_failure_shows_its_box() {
    QFETCH(QString, op);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(double, phase_limit_s);
    Tab tab(kGlobal);
    // The limit counts for each phase on its own, and it has to be set before the press because
    // the download runs inside it.
    tab.widget->set_phase_time_limit(phase_limit_s);
    Kor::Sim::InjectFault(op.toStdString(), {.kind = static_cast<Fault::Kind>(kind)});
    const auto seen = tab.press(tab.ui->btn_download);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Error"));
    QCOMPARE(seen[0].text, text);
    const QStringList ops =
        SimulatedBench::ops({kSubscribe, kUnsubscribe, kStartDownload, kStartVerify});
    // A failure in the download phase leaves 4 removals, one in the verify phase 4 + 4 = 8. Zero
    // would also pass the remainder check, hence the next line; the last check shows that nothing
    // was started after the cleaning up.
    QCOMPARE(ops.count(kUnsubscribe) % 4, 0);
    QVERIFY(ops.count(kUnsubscribe) >= 4);
    QCOMPARE(ops.last(), kUnsubscribe);
    QVERIFY(tab.ui->btn_download->isEnabled());
  }

  // A download error on channel 2 leaves channel 1 downloaded and verified, and names only CH2.
  void per_channel_download_stops_at_the_failing_channel() {
    Tab tab(kTwoChannels);
    // Channel 1's download outlasts one wait, so the tab processes GUI events during it: the
    // fault then goes in for the next start, which is channel 2's.
    set_download_time(std::chrono::milliseconds(300));
    // Starts as false, so the test also fails if the timer never fires during the download.
    bool guarded = false;
    // A timer of 0 ms fires as soon as events are processed, which first happens inside the press
    // below. The lambda can therefore hold references to locals, and by then channel 1's start has
    // already gone through.
    QTimer::singleShot(0, tab.widget.get(), [&] {
      guarded = !tab.ui->btn_load->isEnabled() && !tab.ui->btn_download->isEnabled() &&
                !tab.ui->btn_store->isEnabled() && !tab.ui->ed_store_name->isEnabled();
      Kor::Sim::InjectFault(kStartDownload.toStdString(), {.kind = Fault::Kind::FailEvent});
    });
    const auto seen = tab.press(tab.ui->btn_download);
    QVERIFY(guarded);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("Download failed for CH2 LUT: download_error"));
    // Channel 2 has a start but no verify: its error ends the run at once.
    QCOMPARE(SimulatedBench::ops({kStartDownload, kStartVerify}),
             (QStringList{kStartDownload, kStartVerify, kStartDownload}));
    QCOMPARE(Tab::state("comp.table"), QStringLiteral("256"));  // channel 1's, verified
    QCOMPARE(Tab::state("comp.verify_error"), QStringLiteral("0"));
    QVERIFY(tab.ui->btn_load->isEnabled());
    QVERIFY(tab.ui->ed_store_name->isEnabled());
  }

  void stores_under_the_names_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    // The blanks around the name are trimmed before the store, and a global table gets its name
    // without a suffix.
    QTest::newRow("global") << kGlobal << "  LUT1 " << QStringList{"LUT1"}
                            << "Stored global LUT in device non-volatile memory as 'LUT1'.";
    const QString base = QStringLiteral("Bench-7_abcdefghijklmnop");  // 24 characters
    // The limit of 24 characters applies to what is typed. The suffix comes on top, so the stored
    // names here have 24 + 4 = 28 characters.
    QTest::newRow("per-channel, 24-character base")
        << kTwoChannels << base << QStringList{base + "_CH1", base + "_CH2"}
        << "Stored per-channel LUTs in device non-volatile memory as:\n- " + base + "_CH1\n- " +
               base + "_CH2";
    // This file declares two channels but fills one, and a channel without a table gets no stored
    // name.
    QTest::newRow("only channel 1")
        << orta::test::example_lut(QStringLiteral("per_channel_ch1_only.lut")) << "A"
        << QStringList{"A_CH1"}
        << "Stored per-channel LUTs in device non-volatile memory as:\n- A_CH1";
  }

  void stores_under_the_names() {
    QFETCH(QString, file);
    QFETCH(QString, typed);
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    Tab tab(file);
    // setText() does not pass through the field's validator, so the blanks of the first row reach
    // the store code, which typed keys would not let them do.
    tab.ui->ed_store_name->setText(typed);
    const auto seen = tab.press(tab.ui->btn_store);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Stored"));
    QCOMPARE(seen[0].text, text);
    // The count shows that no table was stored beyond the expected ones; the loop below then looks
    // for each by its name.
    QCOMPARE(Tab::state("nv.tables"), QString::number(names.size()));
    // Still there after the device restarts.
    Kor::Sim::PowerCycle("SIM0");
    for (const QString& name : names) {
      QVERIFY2(Tab::state("nv.table." + name.toStdString()) != QStringLiteral("<absent>"),
               qPrintable(name));
    }
    // Storing sends the table straight to non-volatile memory: it neither enables the paths nor
    // downloads anything first.
    QVERIFY(SimulatedBench::ops({kEnablePaths, kStartDownload}).isEmpty());
  }

  void store_refuses_an_empty_name() {
    Tab tab(kGlobal);
    tab.ui->ed_store_name->clear();
    const auto seen = tab.press(tab.ui->btn_store);
    QCOMPARE(seen.size(), 1);
    // The store button stays enabled with an empty field, so the name is checked when it is
    // pressed, before anything reaches the device.
    QCOMPARE(seen[0].text,
             QStringLiteral(
                 "Stored name must be 1-24 characters using only letters, numbers, '_' or '-'."));
    QCOMPARE(Tab::state("nv.tables"), QStringLiteral("0"));
  }

  // A store that fails on channel 2 leaves channel 1 stored, never reaches channel 3, and shows
  // only the failure.
  void per_channel_store_stops_at_the_failing_channel() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("three_channels.lut"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(
        "KORLUT 1\nkind per-channel\nchannels 3\nrange 40 120\npoints 2\n"
        "channel 1\n10 1\n20 2\nchannel 2\n30 3\n40 4\nchannel 3\n50 5\n60 6\n");
    // Closing flushes the written text to disk. It must come before the Tab, whose constructor
    // loads the file.
    out.close();
    Tab tab(file);
    // skip = 1 lets the first store through, so the fault meets the second one, channel 2's.
    Kor::Sim::InjectFault(kStore.toStdString(), {.text = "Flash write failed", .skip = 1});
    const auto seen = tab.press(tab.ui->btn_store);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Error"));
    QCOMPARE(seen[0].text, QStringLiteral("Flash write failed"));

    QStringList stores;
    // SimulatedBench::ops() gives names only, so the journal is read directly for the stored name,
    // which is the second argument, and for the outcome of each call.
    for (const Kor::Sim::JournalEntry& entry : Kor::Sim::Journal()) {
      if (entry.op != kStore.toStdString()) continue;
      const bool ok = entry.outcome == Kor::Sim::JournalEntry::Outcome::Ok;
      stores.append(QString::fromStdString(entry.args.at(1)) + (ok ? " ok" : " failed"));
    }
    // The names are built from LUT1, the text the field starts with. A third entry would mean that
    // the loop went on after the failure.
    QCOMPARE(stores, (QStringList{"LUT1_CH1 ok", "LUT1_CH2 failed"}));
    QCOMPARE(Tab::state("nv.tables"), QStringLiteral("1"));
    QCOMPARE(Tab::state("nv.table.LUT1_CH1"), QStringLiteral("2"));
    QVERIFY(tab.ui->btn_store->isEnabled());
  }

  void a_failing_store_shows_its_text() {
    Tab tab(kGlobal);
    Kor::Sim::InjectFault(kStore.toStdString(), {.text = "Flash write failed"});
    const auto seen = tab.press(tab.ui->btn_store);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("Flash write failed"));
  }

  void trial_mode_refuses_both_actions() {
    Tab tab(kGlobal, true);
    // A loaded table enables the buttons in trial mode too, so this click gets through and the
    // refusal comes from the action itself.
    auto seen = tab.press(tab.ui->btn_download);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("Trial mode: LUT download is unavailable."));
    seen = tab.press(tab.ui->btn_store);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("Trial mode: LUT storage is unavailable."));
    QVERIFY(SimulatedBench::ops(kTableOps).isEmpty());
  }

  void without_a_table_nothing_is_sent() {
    SimulatedBench bench;
    const Kor::KORSystem system = SimulatedBench::connected_system();
    Kor::SignalPath sp(system);
    CompensationWidget widget(system, &sp);
    ModalAnswerer answerer;
    answerer.arm();
    // The slots are called directly because the buttons are disabled without a table, and a click
    // on them would never reach this check.
    widget.download_loaded_lut();
    widget.store_loaded_lut();
    answerer.disarm();
    QCOMPARE(answerer.seen().size(), 2);
    QCOMPARE(answerer.seen()[0].text, QStringLiteral("Load a LUT file first."));
    QCOMPARE(answerer.seen()[1].text, QStringLiteral("Load a LUT file first."));
    QVERIFY(SimulatedBench::ops(kTableOps).isEmpty());
  }

  // After a download the bypass toggles show what the device now does, without sending, and a
  // startup save stores active compensation.
  void download_clears_the_bypass_toggles() {
    SimulatedBench bench;
    const Kor::KORSystem system = SimulatedBench::connected_system();
    // The window works with pointers to these objects, so they are declared before it and
    // destroyed after it.
    Kor::VCO vco(system);
    Kor::SignalPath sp(system);
    Kor::SystemFunc sysf(system);
    orta::MainWindow window(system, &vco, &sp, &sysf, nullptr);
    auto* tab = qobject_cast<CompensationWidget*>(window.tab_comp);
    QVERIFY(tab != nullptr);
    const orta::test::CompensationParts ui(*tab);
    window.tabs->setEnabled(true);  // as after the start-up warning
    // Both paths are first put into bypass, so that the cleared toggles and the ACTIVE states
    // below are a real change.
    window.comp_bypass->tgl_bypass_amp->click();
    window.comp_bypass->tgl_bypass_phase->click();
    QCOMPARE(Tab::state("sp.compensation.phase"), QStringLiteral("BYPASS"));

    ModalAnswerer answerer;
    // One arming covers both the load and the download, so the download's box is the last one
    // seen, after the file dialog.
    answerer.arm({choose_file(kGlobal)});
    ui.btn_load->click();
    // Drops what the toggles sent, so the count below sees only calls made from the download on. A
    // toggle that sent its new state while being cleared would make it more than one.
    Kor::Sim::ClearJournal();
    ui.btn_download->click();
    answerer.disarm();
    QCOMPARE(answerer.seen().last().title, QStringLiteral("Download complete"));
    QVERIFY(!window.comp_bypass->tgl_bypass_amp->isChecked());
    QVERIFY(!window.comp_bypass->tgl_bypass_phase->isChecked());
    QCOMPARE(SimulatedBench::ops({kEnablePaths}).size(), 1);  // the download's own

    answerer.arm();
    window.save_state();
    answerer.disarm();
    QCOMPARE(Tab::state("nv.startup.amplitude_compensation"), QStringLiteral("ACTIVE"));
    QCOMPARE(Tab::state("nv.startup.phase_compensation"), QStringLiteral("ACTIVE"));
  }
};

// Creates the QApplication that the widgets need. The .moc file has to be included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestCompensationDownload)
#include "tst_compensation_download.moc"

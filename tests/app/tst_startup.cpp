// The whole run in-process, from the device dialog to shutdown, read from what the operator saw
// and from the order of commands the simulated device received.
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <korlib/sim.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/device_select_dialog.h"
#include "app/startup.h"
#include "app/startup_warning_dialog.h"
#include "monitoring/monitoring_widget.h"
#include "support/guarded_run.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using Kor::Sim::Fault;
using orta::DeviceSelectDialog;
using orta::StartupWarningDialog;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

// Runs the program from its device dialog to its exit status and compares the boxes shown with the
// calls in the simulator's journal. Each test arms a list of answers, one for each modal box in
// turn, and these stand in for the operator: they connect, acknowledge the warning, inject faults
// and close the window. The run blocks until the program ends, so everything done during it has to
// be in those answers, and the checks follow afterwards. Where a device was connected, the
// disconnection must be the last call it receives.
const QString kDialog = QStringLiteral("Select Orta / Keth Device");
const QStringList kLifecycleOps{"System.Connect", "SignalPath.PhaseResync", "System.Disconnect"};

int run_guarded() { return orta::test::run_control_panel_guarded(std::chrono::seconds(15)); }

// The cast is unchecked, so this may only answer the first box, which is the device dialog.
void click_connect(QWidget* modal) {
  static_cast<DeviceSelectDialog*>(modal)->btn_connect->click();
}

void type_trial_sequence(QWidget* modal) {
  for (Qt::Key key : {Qt::Key_Q, Qt::Key_X, Qt::Key_J}) {
    // The events go straight to the dialog, so the test does not depend on which widget has the
    // focus. Shift is set to match the upper-case letter in the event's text.
    QKeyEvent event(QEvent::KeyPress, key, Qt::ShiftModifier, QString(QChar(key)));
    QApplication::sendEvent(modal, &event);
  }
}

// Acknowledges the start-up warning, then closes the main window behind it as the operator would.
void acknowledge_and_close_window(QWidget* modal) {
  // The parent is fetched before the click, because the click ends the dialog and it may no longer
  // be usable afterwards.
  QWidget* window = modal->parentWidget();
  static_cast<StartupWarningDialog*>(modal)->btn->click();
  // The zero timer puts the close off until control is back in the event loop, after the modal box
  // has returned. With the window as context, Qt drops the call if the window is destroyed first.
  QTimer::singleShot(0, window, [window] { window->close(); });
}

}  // namespace

class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void device_run_from_connect_to_disconnect();
  void trial_mode_makes_no_device_call();
  void dialog_without_choice_ends_at_once_data();
  void dialog_without_choice_ends_at_once();
  void failed_setup_is_reported_and_disconnects_data();
  void failed_setup_is_reported_and_disconnects();
  void failing_disconnect_keeps_the_status();
  void closing_with_an_update_in_flight_ends_the_thread_before_disconnecting();
};

void TestStartup::device_run_from_connect_to_disconnect() {
  SimulatedBench bench;
  QStringList ops_under_warning;
  QSize window_size;
  QSize window_minimum;
  ModalAnswerer answerer;
  // The second answer runs while the warning is still open, so it can record the calls made and
  // the window's size at that moment. The variables captured by reference outlive the run.
  answerer.arm({click_connect, [&](QWidget* modal) {
                  ops_under_warning = SimulatedBench::ops(kLifecycleOps);
                  window_size = modal->parentWidget()->size();
                  window_minimum = modal->parentWidget()->minimumSizeHint();
                  acknowledge_and_close_window(modal);
                }});

  const int status = run_guarded();

  QCOMPARE(status, 0);
  QCOMPARE(answerer.titles(), (QStringList{kDialog, "Warning"}));
  // 500 by 600, or larger where the panels cannot be shown whole in less.
  QCOMPARE(window_size, QSize(500, 600).expandedTo(window_minimum));
  // The dialog's Connect, start-up's own, and one resync, all before the window is up.
  QCOMPARE(ops_under_warning,
           (QStringList{"System.Connect", "System.Connect", "SignalPath.PhaseResync"}));
  QCOMPARE(SimulatedBench::ops(kLifecycleOps),
           (QStringList{"System.Connect", "System.Connect", "SignalPath.PhaseResync",
                        "System.Disconnect"}));
  // This looks at all calls, not just the three lifecycle ones, so a late call from monitoring
  // would fail it.
  QCOMPARE(SimulatedBench::ops().last(), "System.Disconnect");
}

void TestStartup::trial_mode_makes_no_device_call() {
  SimulatedBench bench;
  ModalAnswerer answerer;
  answerer.arm({[](QWidget* modal) {
                  // Whatever the dialog did before this point, such as its search for devices, is
                  // dropped. The empty list at the end therefore covers the time from choosing
                  // trial mode to exit.
                  Kor::Sim::ClearJournal();
                  type_trial_sequence(modal);
                },
                ModalAnswerer::close_modal, acknowledge_and_close_window});

  const int status = run_guarded();

  QCOMPARE(status, 0);
  QCOMPARE(answerer.titles(), (QStringList{kDialog, "Mode", "Warning"}));
  QCOMPARE(answerer.seen().at(1).text, "Trial mode selected.");
  QCOMPARE(answerer.seen().at(1).parent, nullptr);
  QCOMPARE(SimulatedBench::ops(), QStringList{});
}

void TestStartup::dialog_without_choice_ends_at_once_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Escape") << "escape";
  QTest::newRow("Close button") << "close button";
  QTest::newRow("window close control") << "close window";
}

void TestStartup::dialog_without_choice_ends_at_once() {
  QFETCH(QString, how);
  SimulatedBench bench;
  ModalAnswerer answerer;
  // The three ways out must end alike, with status 0 and no second box.
  answerer.arm({[how](QWidget* modal) {
    auto* dialog = static_cast<DeviceSelectDialog*>(modal);
    if (how == "escape") {
      QTest::keyClick(dialog, Qt::Key_Escape);
    } else if (how == "close button") {
      dialog->btn_close->click();
    } else {
      dialog->close();
    }
  }});

  const int status = run_guarded();

  QCOMPARE(status, 0);
  // No warning: no main window was built.
  QCOMPARE(answerer.titles(), QStringList{kDialog});
  // Only the lifecycle calls are checked, because the dialog may already have searched for
  // devices.
  QCOMPARE(SimulatedBench::ops(kLifecycleOps), QStringList{});
}

void TestStartup::failed_setup_is_reported_and_disconnects_data() {
  QTest::addColumn<QString>("op");
  QTest::newRow("second Connect") << "System.Connect";
  QTest::newRow("first PhaseResync") << "SignalPath.PhaseResync";
}

void TestStartup::failed_setup_is_reported_and_disconnects() {
  QFETCH(QString, op);
  SimulatedBench bench;
  ModalAnswerer answerer;
  answerer.arm({[op](QWidget* modal) {
    // The click comes first so that the dialog's own Connect succeeds; with the fault already in
    // place, the dialog would meet it instead of start-up.
    click_connect(modal);
    // The dialog has connected; only start-up's own calls meet the fault.
    Kor::Sim::InjectFault(op.toStdString(),
                          Fault{.kind = Fault::Kind::Throw, .text = "device went away"});
  }});

  const int status = run_guarded();

  QCOMPARE(status, 1);
  QCOMPARE(answerer.titles(), (QStringList{kDialog, "Start-up Failed"}));
  QCOMPARE(answerer.seen().at(1).text, "device went away");
  QCOMPARE(answerer.seen().at(1).parent, nullptr);
  QCOMPARE(SimulatedBench::ops().last(), "System.Disconnect");
  // Once the monitoring thread has started, it has ended before the disconnection.
  const QStringList monitoring = SimulatedBench::ops(
      {"VCO.VCOEventSubscribe", "VCO.VCOEventUnsubscribe", "System.Disconnect"});
  if (monitoring.contains("VCO.VCOEventSubscribe")) {
    // The last three calls must be the two unsubscriptions and then the disconnection. Had the
    // thread still been running, one of its calls could come after them.
    QCOMPARE(
        monitoring.mid(monitoring.size() - 3),
        (QStringList{"VCO.VCOEventUnsubscribe", "VCO.VCOEventUnsubscribe", "System.Disconnect"}));
  }
  // This ties each row to its stage: a failed Connect comes before monitoring subscribes, a failed
  // PhaseResync after it. It also keeps the check above from being skipped unnoticed in the second
  // row.
  QCOMPARE(op == "SignalPath.PhaseResync", monitoring.contains("VCO.VCOEventSubscribe"));
}

void TestStartup::failing_disconnect_keeps_the_status() {
  SimulatedBench bench;
  ModalAnswerer answerer;
  answerer.arm({click_connect, [](QWidget* modal) {
                  // The fault is injected only under the warning, when start-up has finished, so
                  // that it meets the disconnection at shutdown.
                  Kor::Sim::InjectFault(
                      "System.Disconnect",
                      Fault{.kind = Fault::Kind::Throw, .text = "link dropped", .count = 0});
                  static_cast<StartupWarningDialog*>(modal)->btn->click();
                  // The 7 is a status that neither a normal run (0) nor a failed start-up (1)
                  // gives, so getting it back shows that the failing disconnection did not replace
                  // it.
                  QTimer::singleShot(0, [] { QApplication::exit(7); });
                }});

  const int status = run_guarded();

  QCOMPARE(status, 7);
  const std::vector<Kor::Sim::JournalEntry> journal = Kor::Sim::Journal();
  QVERIFY(!journal.empty());
  QCOMPARE(QString::fromStdString(journal.back().op), "System.Disconnect");
  // The attempt must be in the journal and marked as failed; otherwise the status would prove
  // nothing about this case.
  QVERIFY(journal.back().outcome == Kor::Sim::JournalEntry::Outcome::Failed);
}

// The window closes right after the monitor has asked for a reading, so the reading's event comes
// while shutdown runs; the device must see the thread's last calls before the disconnection.
void TestStartup::closing_with_an_update_in_flight_ends_the_thread_before_disconnecting() {
  SimulatedBench bench;
  // With no delay on the voltage read, the reading is done as soon as it is asked for, and its
  // event can arrive while the window is closing.
  Kor::Sim::SetTiming({.read_voltage = std::chrono::milliseconds(0)});
  ModalAnswerer answerer;
  answerer.arm({click_connect, [](QWidget* modal) {
                  QWidget* window = modal->parentWidget();
                  static_cast<StartupWarningDialog*>(modal)->btn->click();
                  auto* monitor = window->findChild<orta::MonitoringWidget*>();
                  // Connected after the widget's own request, so it runs just after it.
                  QObject::connect(monitor->timer, &QTimer::timeout, window,
                                   [window] { window->close(); });
                }});

  const int status = run_guarded();

  QCOMPARE(status, 0);
  std::vector<Kor::Sim::JournalEntry> journal = Kor::Sim::Journal();
  // The checks below index back from the end by up to three, which needs at least that many
  // entries.
  QVERIFY(journal.size() >= 3);
  QCOMPARE(QString::fromStdString(journal.back().op), "System.Disconnect");
  // Without a reading in the journal, the window would have closed before the case under test
  // arose.
  QVERIFY(std::any_of(journal.begin(), journal.end(),
                      [](const auto& entry) { return entry.op == "VCO.ReadVoltageInput"; }));
  // Third and second from the end are the thread's two unsubscriptions, in this order, directly
  // before the disconnection.
  QCOMPARE(QString::fromStdString(journal[journal.size() - 3].ToString()),
           "VCO.VCOEventUnsubscribe(VCO_UPDATE_AVAILABLE)");
  QCOMPARE(QString::fromStdString(journal[journal.size() - 2].ToString()),
           "VCO.VCOEventUnsubscribe(VCO_READ_FAILED)");
  // No call may have failed, as one reaching the device after the disconnection might. The entry
  // is printed if one did.
  for (const auto& entry : journal) {
    QVERIFY2(entry.outcome == Kor::Sim::JournalEntry::Outcome::Ok, entry.ToString().c_str());
  }
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"

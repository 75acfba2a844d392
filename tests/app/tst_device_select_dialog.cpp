// The device dialog against simulated systems: scan outcomes, the connect fallbacks, the hidden
// trial-mode key sequence and the launcher splash.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include <korlib/sim.h>

#include "app/device_select_dialog.h"
#include "app/launcher_splash.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using Kor::Sim::Fault;
using Kor::Sim::SystemSpec;
using orta::DeviceSelectDialog;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

// Runs the device dialog against systems that exist only in the simulator and compares what it
// shows, what it returns and which library calls it makes. The simulator is shared state, so order
// matters: the bench comes first, then the dialog, whose constructor already scans, and then the
// click or key under test. Faults meant for the scan are injected before the dialog is built,
// those meant for connecting after it. Where a modal window will block the test, a ModalAnswerer
// is armed beforehand to act on it. Most cases are table rows, which a "_data" function supplies
// to the test of the same name.
struct KeyPress {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

// Pairs a library operation, named by a string such as "System.Connect", with the way it is to
// fail. A list of these lets one table row break several operations at once.
struct InjectedFault {
  std::string op;
  Fault fault;
};

using Systems = std::vector<SystemSpec>;
using Faults = QList<InjectedFault>;
using KeyPresses = QList<KeyPress>;

// With no port given, the simulator names the system by its position in the list: the first is
// SIM0, the second SIM1. The rows below rely on these names.
SystemSpec orta_system(std::string port = {}) {
  SystemSpec spec;
  spec.port = std::move(port);
  return spec;
}

// The port stays at its default, so a Keth still uses up a position: an Orta listed after it is
// SIM1, not SIM0.
SystemSpec keth_system() {
  SystemSpec spec;
  spec.model = "Keth";
  return spec;
}

// The count is the number of calls that throw before the operation works again. With 1, a repeated
// Connect succeeds; with 2, the repeat fails as well.
InjectedFault failing(std::string op, std::string text, int count = 1) {
  return {std::move(op),
          Fault{.kind = Fault::Kind::Throw, .text = std::move(text), .count = count}};
}

// Here the call ends normally with false instead of throwing, which the dialog has to treat as a
// failure too and reports in different words.
InjectedFault returning_false(std::string op) {
  return {std::move(op), Fault{.kind = Fault::Kind::ReturnFalse, .text = {}}};
}

// Faults belong to the simulator, not to a dialog, so the place of this call decides what they
// hit. A fault with count 1 injected too early would be used up by the scan instead of by the
// connection attempt.
void inject(const Faults& faults) {
  for (const InjectedFault& injected : faults) {
    Kor::Sim::InjectFault(injected.op, injected.fault);
  }
}

// Keeps the order of the box, so comparing the result also checks the scan order. An empty box
// gives an empty list.
QStringList items_of(const QComboBox* cmb) {
  QStringList items;
  for (int i = 0; i < cmb->count(); ++i) {
    items.append(cmb->itemText(i));
  }
  return items;
}

// Real key events rather than QTest::keyClick, which presses and releases Shift around every
// letter and so could never type the sequence with Shift held.
bool press(QWidget* target, const KeyPress& key_press) {
  // Keys below Key_Escape have codes equal to their character, so Key_Q yields "Q". Keys such as
  // Return and Shift lie above it, stand for no character and get an empty text.
  const QString text = key_press.key < Qt::Key_Escape
                           ? QString(QChar(static_cast<char16_t>(key_press.key)))
                           : QString();
  // The event can live on the stack because sendEvent delivers it before returning and does not
  // take ownership, unlike postEvent.
  QKeyEvent event(QEvent::KeyPress, key_press.key, key_press.modifiers, text);
  QApplication::sendEvent(target, &event);
  // A key event starts out accepted and QWidget's standard handler ignores it, so the flag left
  // after delivery tells whether anything kept the press.
  return event.isAccepted();
}

constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
// The order is part of the sequence, and Shift is set on each press because it has to be held
// throughout.
const KeyPresses kTrialKeys{{Qt::Key_Q, kShift}, {Qt::Key_X, kShift}, {Qt::Key_J, kShift}};

// Picks the journal entries to compare. No expected list below contains "System.Disconnect"; it is
// named here so that an unexpected disconnect would show up and fail the comparison.
const QStringList kConnectOps{"System.Connect", "System.Open", "Synth.IsValid",
                              "System.Disconnect"};

// The number counts the systems listed, not those connected: a Keth and an Orta together still
// give 1.
const QString kFoundOne = QStringLiteral("Found 1 device(s). Select one and click Connect.");
// Also the status when a Keth is connected alone, since the dialog leaves it out of the list.
const QString kNoneFound = QStringLiteral("No Orta/Keth devices found.");

// Makes the static label function callable from a test. Going through the dialog would not do,
// because an unreadable model fails the scan before its fallback label could be seen.
class LabelProbe : public DeviceSelectDialog {
 public:
  using DeviceSelectDialog::_system_label;
};

}  // namespace

// The macro specialises a Qt template and so has to stand outside the unnamed namespace. It lets
// these types pass through addColumn and QFETCH as QVariant values.
Q_DECLARE_METATYPE(Systems)
Q_DECLARE_METATYPE(Faults)
Q_DECLARE_METATYPE(KeyPresses)

class TestDeviceSelectDialog : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs the private slots in the order declared here and takes a slot ending in "_data"
  // as the table for the slot without the ending, so a pair has to be renamed together.
  void scan_outcome_data();
  void scan_outcome();
  void system_label_falls_back_per_part_data();
  void system_label_falls_back_per_part();
  void rescan_empties_then_refills();
  void connect_outcome_data();
  void connect_outcome();
  void connect_with_nothing_selected_does_nothing();
  void enter_connects_data();
  void enter_connects();
  void double_click_on_a_listed_device_connects_data();
  void double_click_on_a_listed_device_connects();
  void very_long_texts_keep_the_dialog_on_screen();
  void key_sequence_data();
  void key_sequence();
  void only_the_completing_press_is_kept_from_the_dialog();
  void get_connected_system_data();
  void get_connected_system();
  void splash_pid_validation_data();
  void splash_pid_validation();
  void splash_closed_on_first_show_only();
};

// The values in a row must be streamed in the order and with the types of the columns. Each row
// gives the state expected straight after construction, with no click on Refresh.
void TestDeviceSelectDialog::scan_outcome_data() {
  QTest::addColumn<Systems>("systems");
  QTest::addColumn<Faults>("faults");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QStringList>("items");

  QTest::newRow("one Orta") << Systems{orta_system()} << Faults{} << kFoundOne
                            << QStringList{"SIM0  |  Orta"};
  QTest::newRow("two, in scan order")
      << Systems{orta_system("COM7"), orta_system("usb-2")} << Faults{}
      << QStringLiteral("Found 2 device(s). Select one and click Connect.")
      << QStringList{"COM7  |  Orta", "usb-2  |  Orta"};
  // The Keth holds position 0, so the Orta keeps the name SIM1 although it is the only entry in
  // the list.
  QTest::newRow("Keth not listed") << Systems{keth_system(), orta_system()} << Faults{} << kFoundOne
                                   << QStringList{"SIM1  |  Orta"};
  QTest::newRow("only a Keth") << Systems{keth_system()} << Faults{} << kNoneFound << QStringList{};
  QTest::newRow("nothing connected") << Systems{} << Faults{} << kNoneFound << QStringList{};
  // A system is present here, so the empty list comes from the failure and not from a lack of
  // devices.
  QTest::newRow("scan fails") << Systems{orta_system()}
                              << Faults{failing("ConnectionList.Scan", "interface busy")}
                              << QStringLiteral("Scan failed: interface busy") << QStringList{};
  // The fault strikes once, so only one of the two model reads throws, yet neither system is
  // listed. The dialog needs the model to decide what belongs in the list.
  QTest::newRow("model unreadable fails the whole scan")
      << Systems{orta_system(), orta_system()} << Faults{failing("Synth.Model", "synth silent")}
      << QStringLiteral("Scan failed: synth silent") << QStringList{};
  // The port is needed only for the label, so losing it costs the text and not the entry.
  QTest::newRow("port unreadable, still listed")
      << Systems{orta_system()} << Faults{failing("System.ConnPort", "port lost")} << kFoundOne
      << QStringList{"UnknownPort  |  Orta"};
}

void TestDeviceSelectDialog::scan_outcome() {
  QFETCH(Systems, systems);
  QFETCH(Faults, faults);
  QFETCH(QString, status);
  QFETCH(QStringList, items);
  SimulatedBench bench(systems);
  // Has to come before the dialog is built, because the constructor runs the scan these faults are
  // meant for.
  inject(faults);

  DeviceSelectDialog dialog;

  QCOMPARE(dialog.lbl->text(), status);
  QCOMPARE(items_of(dialog.cmb), items);
  // A filled list preselects its first entry; Qt reports -1 for a box with no current item. The
  // two checks after this one tie the button and the selected system to the same condition.
  QCOMPARE(dialog.cmb->currentIndex(), items.isEmpty() ? -1 : 0);
  QCOMPARE(dialog.btn_connect->isEnabled(), !items.isEmpty());
  QCOMPARE(dialog.selected_system().has_value(), !items.isEmpty());
}

// The two halves of the label fail independently: losing one leaves the other readable, and losing
// both still gives a label instead of an exception.
void TestDeviceSelectDialog::system_label_falls_back_per_part_data() {
  QTest::addColumn<Faults>("faults");
  QTest::addColumn<QString>("label");

  QTest::newRow("both readable") << Faults{} << "SIM0  |  Orta";
  QTest::newRow("port unreadable")
      << Faults{failing("System.ConnPort", "x")} << "UnknownPort  |  Orta";
  QTest::newRow("model unreadable")
      << Faults{failing("Synth.Model", "x")} << "SIM0  |  UnknownModel";
  QTest::newRow("neither readable")
      << Faults{failing("System.ConnPort", "x"), failing("Synth.Model", "x")}
      << "UnknownPort  |  UnknownModel";
}

void TestDeviceSelectDialog::system_label_falls_back_per_part() {
  QFETCH(Faults, faults);
  QFETCH(QString, label);
  SimulatedBench bench;
  // Fetched before the faults go in, so that obtaining the system cannot use up a fault that
  // strikes only once.
  const Kor::KORSystem system = SimulatedBench::connected_system();
  inject(faults);

  QCOMPARE(LabelProbe::_system_label(system), label);
}

void TestDeviceSelectDialog::rescan_empties_then_refills() {
  SimulatedBench bench({orta_system(), orta_system()});
  DeviceSelectDialog dialog;
  // Moves off the default entry, so that an index of 1 surviving the rescans would be noticed: the
  // refilled list must start at 0 again.
  dialog.cmb->setCurrentIndex(1);

  // Changes the simulated systems behind the open dialog, which learns of it only through the
  // click on Refresh.
  Kor::Sim::SetSystems({});
  dialog.btn_refresh->click();
  QCOMPARE(dialog.lbl->text(), kNoneFound);
  QCOMPARE(dialog.cmb->count(), 0);
  QVERIFY(!dialog.btn_connect->isEnabled());
  QVERIFY(!dialog.selected_system());

  Kor::Sim::SetSystems({orta_system("COM3"), orta_system("COM4")});
  dialog.btn_refresh->click();
  QCOMPARE(dialog.lbl->text(), QStringLiteral("Found 2 device(s). Select one and click Connect."));
  QCOMPARE(items_of(dialog.cmb), (QStringList{"COM3  |  Orta", "COM4  |  Orta"}));
  QCOMPARE(dialog.cmb->currentIndex(), 0);
  QVERIFY(dialog.btn_connect->isEnabled());
  // Checks the system behind the entry and not just its text: a handle left over from the first
  // scan would not report COM3.
  QCOMPARE(QString::fromStdString(dialog.selected_system().value()->ConnPort()), "COM3");
}

// The expected calls trace the fallbacks. Connect is tried first; if it throws, Open is tried, and
// if that works, Connect is tried once more. The validity check runs only after a Connect that
// succeeded.
void TestDeviceSelectDialog::connect_outcome_data() {
  QTest::addColumn<Faults>("faults");
  QTest::addColumn<bool>("synth_valid");
  QTest::addColumn<QString>("failure");  // empty: the dialog is accepted
  QTest::addColumn<QStringList>("ops");

  QTest::newRow("connects") << Faults{} << true << QString()
                            << QStringList{"System.Connect", "Synth.IsValid"};
  QTest::newRow("Connect and Open fail")
      << Faults{failing("System.Connect", "no answer"), failing("System.Open", "port busy")} << true
      << "Connect() failed (no answer); Open() also failed (port busy)"
      << QStringList{"System.Connect", "System.Open"};
  // A false from Open ends the attempt just as an exception does: no second Connect follows.
  QTest::newRow("Open returns false")
      << Faults{failing("System.Connect", "no answer"), returning_false("System.Open")} << true
      << "Connect() failed (no answer); Open() returned False"
      << QStringList{"System.Connect", "System.Open"};
  // With count 2 the first Connect throws, Open works and the second Connect throws again. The
  // message is then the bare text of that last error, without mention of Open.
  QTest::newRow("Open, then Connect fails again")
      << Faults{failing("System.Connect", "controller silent", 2)} << true << "controller silent"
      << QStringList{"System.Connect", "System.Open", "System.Connect"};
  // With count 1 the fault is spent on the first Connect, so the one after Open succeeds and the
  // validity check follows.
  QTest::newRow("Open, then Connect succeeds")
      << Faults{failing("System.Connect", "no answer")} << true << QString()
      << QStringList{"System.Connect", "System.Open", "System.Connect", "Synth.IsValid"};
  // The check answers false without throwing. The user gets a message, and the absence of
  // "System.Disconnect" from the calls shows that the connection is kept.
  QTest::newRow("synthesiser not valid, left connected")
      << Faults{} << false
      << "Synthesiser is not valid on this system (check interface/connection)."
      << QStringList{"System.Connect", "Synth.IsValid"};
  // An exception from the check is shown with its own text, not with the message for a synthesiser
  // that is not valid.
  QTest::newRow("validity check fails")
      << Faults{failing("Synth.IsValid", "synth timeout")} << true << "synth timeout"
      << QStringList{"System.Connect", "Synth.IsValid"};
}

void TestDeviceSelectDialog::connect_outcome() {
  QFETCH(Faults, faults);
  QFETCH(bool, synth_valid);
  QFETCH(QString, failure);
  QFETCH(QStringList, ops);
  SystemSpec spec = orta_system();
  spec.synth_valid = synth_valid;
  SimulatedBench bench({spec});
  DeviceSelectDialog dialog;
  // The constructor has already talked to the library, so the journal is emptied to leave just the
  // calls made by the click.
  Kor::Sim::ClearJournal();
  inject(faults);
  ModalAnswerer answerer;
  // exec() blocks in its own event loop, so the click has to be arranged beforehand. The single
  // action is for the first modal window, the dialog itself, which is what makes the cast valid.
  // Windows after that are closed by the answerer.
  answerer.arm(
      {[](QWidget* modal) { static_cast<DeviceSelectDialog*>(modal)->btn_connect->click(); }});

  const int result = dialog.exec();

  QCOMPARE(SimulatedBench::ops(kConnectOps), ops);
  if (failure.isEmpty()) {
    QCOMPARE(result, QDialog::Accepted);
    QCOMPARE(answerer.titles(), QStringList{"Select Orta / Keth Device"});
  } else {
    // The box, and then the dialog again: a failed attempt leaves it open for another try.
    QCOMPARE(result, QDialog::Rejected);
    // The dialog appears a second time because it becomes the active modal window again once the
    // box is gone; closing it then gives Rejected.
    QCOMPARE(answerer.titles(), (QStringList{"Select Orta / Keth Device", "Connect Failed",
                                             "Select Orta / Keth Device"}));
    // Entry 0 is the dialog, entry 1 the failure box.
    QCOMPARE(answerer.seen().at(1).text, failure);
  }
}

void TestDeviceSelectDialog::connect_with_nothing_selected_does_nothing() {
  SimulatedBench bench;
  DeviceSelectDialog dialog;
  Kor::Sim::ClearJournal();
  // The device stays in the list and only the selection is cleared, a state the scan itself does
  // not produce for a filled list.
  dialog.cmb->setCurrentIndex(-1);
  ModalAnswerer answerer;
  // Armed without actions, so that an unexpected box would be recorded and closed instead of
  // blocking the test.
  answerer.arm();

  dialog.btn_connect->click();

  QVERIFY(answerer.seen().isEmpty());
  // A dialog that has not been finished also reports Rejected, so this shows that it was not
  // accepted, not that it was closed.
  QCOMPARE(dialog.result(), QDialog::Rejected);
  QCOMPARE(SimulatedBench::ops(kConnectOps), QStringList{});
}

void TestDeviceSelectDialog::enter_connects_data() {
  QTest::addColumn<Systems>("systems");
  QTest::addColumn<QStringList>("ops");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<int>("result");
  QTest::newRow("reachable Orta") << Systems{orta_system()}
                                  << QStringList{"System.Connect", "Synth.IsValid"} << QStringList{}
                                  << int(QDialog::Accepted);
  // The unreachability belongs to the simulated system, with no injected fault: its Connect fails
  // and its Open returns false, so the calls stop after these two.
  SystemSpec unreachable = orta_system();
  unreachable.reach = Kor::Sim::Reach::OpenFalse;
  QTest::newRow("connection fails, same fallbacks")
      << Systems{unreachable} << QStringList{"System.Connect", "System.Open"}
      << QStringList{"Connect Failed"} << int(QDialog::Rejected);
  // With an empty list the Connect button is disabled, so Return has nothing to click and the
  // dialog stays as it is.
  QTest::newRow("nothing listed") << Systems{} << QStringList{} << QStringList{}
                                  << int(QDialog::Rejected);
}

void TestDeviceSelectDialog::enter_connects() {
  QFETCH(Systems, systems);
  QFETCH(QStringList, ops);
  QFETCH(QStringList, boxes);
  QFETCH(int, result);
  SimulatedBench bench(systems);
  DeviceSelectDialog dialog;
  // Shown without modality so that the answerer sees only the boxes it opens.
  dialog.setWindowModality(Qt::NonModal);
  // show() returns at once, unlike exec(), so the test can send the key itself.
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  Kor::Sim::ClearJournal();
  ModalAnswerer answerer;
  answerer.arm();

  // QDialog passes Return on to its default button, so the key press below reaches Connect only if
  // this holds.
  QVERIFY(dialog.btn_connect->isDefault());
  press(&dialog, {Qt::Key_Return, Qt::NoModifier});
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks

  QCOMPARE(SimulatedBench::ops(kConnectOps + QStringList{"Synth.IsValid"}), ops);
  QCOMPARE(answerer.titles(), boxes);
  QCOMPARE(dialog.result(), result);
}

// The second click falls on "Close" in both rows. Within the double-click interval it has to count
// as connecting; after it, it closes the dialog as usual.
void TestDeviceSelectDialog::double_click_on_a_listed_device_connects_data() {
  QTest::addColumn<bool>("in_time");
  QTest::addColumn<int>("result");
  QTest::newRow("second click in time") << true << int(QDialog::Accepted);
  QTest::newRow("a later click is a click") << false << int(QDialog::Rejected);
}

void TestDeviceSelectDialog::double_click_on_a_listed_device_connects() {
  QFETCH(bool, in_time);
  QFETCH(int, result);
  // Two devices, so that the one picked differs from the one preselected.
  SimulatedBench bench({orta_system("COM7"), orta_system("COM8")});
  DeviceSelectDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  if (!in_time) {
    // An interval of 0 makes the second click late without any waiting.
    QApplication::setDoubleClickInterval(0);
  }
  Kor::Sim::ClearJournal();

  // First click: the list opens, the second device is picked, the list closes.
  dialog.cmb->showPopup();
  // The view's item rectangles are relative to its viewport, which is also the widget that
  // receives the mouse events.
  QWidget* list = dialog.cmb->view()->viewport();
  QTRY_VERIFY(list->isVisible());
  const QPoint item = dialog.cmb->view()->visualRect(dialog.cmb->model()->index(1, 0)).center();
  // Noted in screen coordinates while the list is still open, because the next click has to land
  // on this same spot after it has closed.
  const QPoint on_screen = list->mapToGlobal(item);
  QTest::mouseClick(list, Qt::LeftButton, {}, item);
  QTRY_VERIFY(!list->isVisible());
  QCOMPARE(dialog.cmb->currentIndex(), 1);

  // The second click lands on whatever lies under the closed list; here, "Close".
  dialog.btn_close->move(dialog.mapFromGlobal(on_screen) - dialog.btn_close->rect().center());
  // The button was moved so that its centre lies on that spot. If the spot is at (100, 50) in the
  // dialog and the button is 80 by 24, its centre is (39, 11), its corner goes to (61, 39) and the
  // click is at (100, 50) again.
  QTest::mouseClick(dialog.btn_close, Qt::LeftButton, {}, dialog.btn_close->rect().center());
  QCoreApplication::processEvents();  // whatever the click posted runs before the checks
  // The interval applies to the whole application. It is set back before the checks below because
  // a failed QCOMPARE leaves the function at once.
  QApplication::setDoubleClickInterval(400);

  QCOMPARE(dialog.result(), result);
  QCOMPARE(SimulatedBench::ops(QStringList{"System.Connect"}).size(), in_time ? 1 : 0);
  if (in_time) {
    // COM8 is the device clicked in the list; COM7 would mean that the preselected one had been
    // connected.
    QCOMPARE(dialog.selected_system().value()->ConnPort(), "COM8");
  }
}

void TestDeviceSelectDialog::very_long_texts_keep_the_dialog_on_screen() {
  // Far wider than a screen in any font, so the widths below hold only if the dialog shortens what
  // it displays.
  const std::string port(100000, 'P');
  SystemSpec spec = orta_system(port);
  // Makes both Connect and Open fail, so that the overlong port also ends up in the text of the
  // failure box.
  spec.reach = Kor::Sim::Reach::OpenFails;
  SimulatedBench bench({spec});
  DeviceSelectDialog dialog;
  dialog.setWindowModality(Qt::NonModal);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  const int screen_width = dialog.screen()->availableGeometry().width();

  const QString label = QString::fromStdString(port) + "  |  Orta";
  // The tooltip keeps the label whole: 100000 characters of port and 9 for the separator and the
  // model.
  QCOMPARE(dialog.cmb->itemData(0, Qt::ToolTipRole).toString(), label);
  QCOMPARE(dialog.cmb->toolTip(), label);
  // Whatever is cut has to come out of the port, so that the model at the end stays readable.
  QVERIFY(dialog.cmb->itemText(0).endsWith("  |  Orta"));
  QVERIFY(dialog.width() <= screen_width);
  for (const QPushButton* button : {dialog.btn_connect, dialog.btn_close}) {
    QVERIFY(dialog.rect().contains(button->geometry()));
  }

  int box_width = 0;
  QString box_tooltip;
  ModalAnswerer answerer;
  // The box is gone by the time click() returns, so its width and tooltip are copied while it is
  // open. Capturing by reference works because the locals outlive that call. Closing the box lets
  // the click return.
  answerer.arm({[&](QWidget* modal) {
    box_width = modal->width();
    box_tooltip = modal->toolTip();
    ModalAnswerer::close_modal(modal);
  }});
  dialog.btn_connect->click();

  QCOMPARE(answerer.titles(), QStringList{"Connect Failed"});
  QVERIFY(box_width <= screen_width);
  QVERIFY(box_tooltip.startsWith("Connect() failed (No answer from the controller on PPP"));
  // The whole failure text stays in the tooltip; the box shows it shortened.
  QVERIFY(box_tooltip.size() > answerer.seen().at(0).text.size());
}

// The rows amount to comparing the latest three presses with Q, X, J, each with Shift. Any other
// key in between counts as a press, Shift itself included.
void TestDeviceSelectDialog::key_sequence_data() {
  QTest::addColumn<bool>("system_listed");
  QTest::addColumn<KeyPresses>("presses");
  QTest::addColumn<bool>("trial_mode");

  const KeyPress shift_q{Qt::Key_Q, kShift};
  const KeyPress shift_x{Qt::Key_X, kShift};
  const KeyPress shift_j{Qt::Key_J, kShift};

  QTest::newRow("complete, Shift held") << true << kTrialKeys << true;
  QTest::newRow("works with no system listed") << false << kTrialKeys << true;
  // Shift has to be among the modifiers but need not be the only one.
  QTest::newRow("other modifiers held as well")
      << true
      << KeyPresses{{Qt::Key_Q, kShift | Qt::ControlModifier},
                    {Qt::Key_X, kShift | Qt::AltModifier},
                    {Qt::Key_J, kShift}}
      << true;
  // The second Q does not spoil the sequence: the latest three presses are still Q, X, J.
  QTest::newRow("Q twice, then X J")
      << true << KeyPresses{shift_q, shift_q, shift_x, shift_j} << true;
  // Of the five presses only the last three count, so the J and X at the start are forgotten.
  QTest::newRow("earlier sequence letters do no harm")
      << true << KeyPresses{shift_j, shift_x, shift_q, shift_x, shift_j} << true;
  QTest::newRow("another letter in between")
      << true << KeyPresses{shift_q, shift_x, {Qt::Key_A, kShift}, shift_j} << false;
  // A press of Shift means that it had been let go before. It takes a place of its own, so the
  // latest three presses are Shift, X, J.
  QTest::newRow("Shift released between letters")
      << true << KeyPresses{shift_q, {Qt::Key_Shift, Qt::NoModifier}, shift_x, shift_j} << false;
  QTest::newRow("Shift pressed again, reported with Shift")
      << true << KeyPresses{shift_q, shift_x, {Qt::Key_Shift, kShift}, shift_j} << false;
  QTest::newRow("without Shift") << true
                                 << KeyPresses{{Qt::Key_Q, Qt::NoModifier},
                                               {Qt::Key_X, Qt::NoModifier},
                                               {Qt::Key_J, Qt::NoModifier}}
                                 << false;
  QTest::newRow("wrong order") << true << KeyPresses{shift_x, shift_q, shift_j} << false;
}

void TestDeviceSelectDialog::key_sequence() {
  QFETCH(bool, system_listed);
  QFETCH(KeyPresses, presses);
  QFETCH(bool, trial_mode);
  SimulatedBench bench(system_listed ? Systems{orta_system()} : Systems());
  DeviceSelectDialog dialog;
  QCOMPARE(dialog.btn_connect->isEnabled(), system_listed);

  for (const KeyPress& key_press : presses) {
    // The dialog is not shown in this test: sendEvent hands the key straight to it, without window
    // or focus.
    press(&dialog, key_press);
  }

  QCOMPARE(dialog.trial_mode_requested, trial_mode);
  // Accepting sets the result even without exec(); an untouched dialog still reads as Rejected.
  QCOMPARE(dialog.result(), trial_mode ? QDialog::Accepted : QDialog::Rejected);
}

// The first two presses must remain available to other handling, since at that point they could be
// ordinary typing. Only the third, which completes the sequence, is consumed.
void TestDeviceSelectDialog::only_the_completing_press_is_kept_from_the_dialog() {
  SimulatedBench bench;
  DeviceSelectDialog dialog;

  // A press the dialog ignores goes on to the standard handling, which leaves it unaccepted.
  QVERIFY(!press(&dialog, kTrialKeys[0]));
  QVERIFY(!press(&dialog, kTrialKeys[1]));
  QVERIFY(!dialog.trial_mode_requested);
  QVERIFY(press(&dialog, kTrialKeys[2]));
  QVERIFY(dialog.trial_mode_requested);
}

void TestDeviceSelectDialog::get_connected_system_data() {
  QTest::addColumn<QString>("operator_action");
  QTest::addColumn<QString>("outcome");  // "system", "trial" or "none"

  QTest::newRow("Connect") << "connect"
                           << "system";
  // A device is selected at this point, and the key sequence still yields trial mode and not that
  // device.
  QTest::newRow("key sequence over a selection") << "keys"
                                                 << "trial";
  QTest::newRow("Escape") << "escape"
                          << "none";
  QTest::newRow("Close button") << "close button"
                                << "none";
  QTest::newRow("window close control") << "close window"
                                        << "none";
}

void TestDeviceSelectDialog::get_connected_system() {
  QFETCH(QString, operator_action);
  QFETCH(QString, outcome);
  SimulatedBench bench({orta_system("COM9")});
  ModalAnswerer answerer;
  // The function under test creates and runs the dialog itself, so the pointer given to this
  // action is the test's only way to reach it. Each branch has to end the dialog, or the call
  // below would keep waiting.
  answerer.arm({[operator_action](QWidget* modal) {
    auto* dialog = static_cast<DeviceSelectDialog*>(modal);
    if (operator_action == "connect") {
      dialog->btn_connect->click();
    } else if (operator_action == "keys") {
      for (const KeyPress& key_press : kTrialKeys) {
        press(dialog, key_press);
      }
    } else if (operator_action == "escape") {
      press(dialog, {Qt::Key_Escape, Qt::NoModifier});
    } else if (operator_action == "close button") {
      dialog->btn_close->click();
    } else {
      dialog->close();
    }
  }});

  // An empty optional means the user backed out. Otherwise the handle stands for either a
  // connected system or trial mode, so the kind has to be checked before a system is taken from
  // it.
  const std::optional<orta::DeviceHandle> handle =
      DeviceSelectDialog::get_connected_system(nullptr);

  QCOMPARE(answerer.titles(), QStringList{"Select Orta / Keth Device"});
  if (outcome == "none") {
    QVERIFY(!handle);
  } else if (outcome == "trial") {
    QVERIFY(handle && orta::is_trial_mode(*handle));
  } else {
    QVERIFY(handle && !orta::is_trial_mode(*handle));
    // Read after the dialog has finished, so the handle must keep the system usable without it.
    QCOMPARE(QString::fromStdString(orta::system_of(*handle)->ConnPort()), "COM9");
  }
}

// The accepted number is meant for signalling a process, where 0 and negative values address whole
// groups. Anything but plain digits of another ordinary process is therefore rejected.
void TestDeviceSelectDialog::splash_pid_validation_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qlonglong>("pid");  // 0: rejected

  QTest::newRow("plain pid") << "4242" << 4242LL;
  QTest::newRow("empty") << "" << 0LL;
  QTest::newRow("zero, the process group") << "0" << 0LL;
  QTest::newRow("init") << "1" << 0LL;
  QTest::newRow("negative, a group") << "-1" << 0LL;
  // Common number parsers accept a leading plus or space, so this row and the next demand a
  // stricter reading.
  QTest::newRow("plus sign") << "+42" << 0LL;
  QTest::newRow("spaces") << " 42" << 0LL;
  QTest::newRow("trailing text") << "42abc" << 0LL;
  // This is 2 to the power of 32 plus 42; cut down to 32 bits it would pass as process 42.
  QTest::newRow("beyond int") << "4294967338" << 0LL;
  // Arabic-Indic digits for 42, which a test for Unicode digits would let through.
  QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0664\u0662") << 0LL;
  // Accepting its own number would make the application signal itself.
  QTest::newRow("this process") << QString::number(QCoreApplication::applicationPid()) << 0LL;
}

void TestDeviceSelectDialog::splash_pid_validation() {
  QFETCH(QString, text);
  QFETCH(qlonglong, pid);

  // Using 0 for a rejection is unambiguous because 0 is itself among the rejected values.
  QCOMPARE(orta::LauncherSplash::parse_pid(text).value_or(0), pid);
}

void TestDeviceSelectDialog::splash_closed_on_first_show_only() {
  SimulatedBench bench;
  QProcess first_splash;
  // A real process plays the splash. It lasts 30 seconds, much longer than the waits below, so an
  // earlier end means that it was stopped.
  first_splash.start("sleep", {"30"});
  QVERIFY(first_splash.waitForStarted());
  // Set before the dialog is built, so that the check after construction has a process at risk.
  qputenv("ORTA_SPLASH_PID", QByteArray::number(first_splash.processId()));

  DeviceSelectDialog dialog;
  QVERIFY2(first_splash.state() == QProcess::Running, "the splash must stay up until the show");
  dialog.show();
  QVERIFY(first_splash.waitForFinished(5000));
  // On Unix, QProcess reports CrashExit for a process ended by a signal, which tells it apart from
  // a sleep that ran out.
  QCOMPARE(first_splash.exitStatus(), QProcess::CrashExit);

  QProcess second_splash;
  second_splash.start("sleep", {"30"});
  QVERIFY(second_splash.waitForStarted());
  // Naming a fresh process makes a second closing attempt visible; the first one is already gone
  // and could not show it.
  qputenv("ORTA_SPLASH_PID", QByteArray::number(second_splash.processId()));
  dialog.hide();
  dialog.show();
  // The wait is expected to time out: false means the process is still running after 200 ms.
  QVERIFY(!second_splash.waitForFinished(200));

  dialog.hide();
  second_splash.kill();
  second_splash.waitForFinished();
  // Removed so that no dialog created later in this process acts on a number the system may have
  // given to another process.
  qunsetenv("ORTA_SPLASH_PID");
}

// Starts a full QApplication, which the widgets need. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDeviceSelectDialog)
#include "tst_device_select_dialog.moc"

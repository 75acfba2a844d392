// The main window on a simulated Orta: where the panels sit, the start-up warning, trial mode and
// phase resync.
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/main_window.h"
#include "app/startup_warning_dialog.h"
#include "compensation/compensation_widget.h"
#include "compensation/plot_canvas.h"
#include "panels/compensation_bypass_widget.h"
#include "panels/rf_drive_widget.h"
#include "support/compensation_parts.h"
#include "support/file_dialog_answer.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using Kor::Sim::Fault;
using orta::MainWindow;
using orta::PlotCanvas;
using orta::test::ModalAnswerer;
using orta::test::SimulatedBench;

namespace {

// Compared with the dialog's text character by character, markup included, so a change of wording
// has to be made in both places.
const QString kWarningText = QStringLiteral(
    "The default control panel settings shown when this application starts do not necessarily "
    "reflect the settings currently active on the connected device.<br><br><b>There is "
    "currently no readback of the device's active settings into this control panel.</b><br><br>"
    "The displayed values are only the application's startup defaults until you manually change "
    "a setting.");

// One connected Orta with its device objects, and a window over them or in trial mode.
class Bench {
 public:
  // In trial mode the window gets null device pointers although the bench still has a connected
  // system. Otherwise it works on pointers to the bench's own members, so the bench must outlive
  // the window; the tests declare it first for that reason.
  std::unique_ptr<MainWindow> window(bool trial = false) {
    if (trial) {
      return std::make_unique<MainWindow>(orta::trial_mode, nullptr, nullptr, nullptr, nullptr);
    }
    return std::make_unique<MainWindow>(system, &vco, &sp, &sysf, nullptr);
  }

  // The order of the members counts: the simulation must exist before a system can connect to it,
  // and the three device objects are built on that system. Destruction runs the other way round.
  SimulatedBench sim;
  Kor::KORSystem system = SimulatedBench::connected_system();
  Kor::VCO vco{system};
  Kor::SignalPath sp{system};
  Kor::SystemFunc sysf{system};
};

// Titles of the group boxes directly in a layout, in layout order. Spacers, nested layouts and
// other widgets fail the cast and are passed over, so a test sees only the boxes.
QStringList box_titles(const QLayout* layout) {
  QStringList titles;
  for (int i = 0; i < layout->count(); ++i) {
    if (auto* box = qobject_cast<QGroupBox*>(layout->itemAt(i)->widget())) {
      titles.append(box->title());
    }
  }
  return titles;
}

QStringList tab_titles(const QTabWidget* tabs) {
  QStringList titles;
  for (int i = 0; i < tabs->count(); ++i) {
    titles.append(tabs->tabText(i));
  }
  return titles;
}

// Searches at any depth below parent and returns null when no box has the title, which callers
// must check.
QGroupBox* box_titled(QWidget* parent, const QString& title) {
  for (QGroupBox* box : parent->findChildren<QGroupBox*>()) {
    if (box->title() == title) {
      return box;
    }
  }
  return nullptr;
}

void resize_and_lay_out(QWidget* window, const QSize& size) {
  window->resize(size);
  // Layouts are recalculated through posted events. Delivering them here means that sizes read
  // after this call belong to the new window size.
  QApplication::sendPostedEvents();
  QApplication::processEvents();
}

// Pixels between two neighbouring tick labels of the value axis, as last drawn.
double value_label_spacing(PlotCanvas* canvas) {
  // An immediate replot brings ticks and pixel positions up to date with the canvas's present
  // size.
  canvas->replot(QCustomPlot::rpImmediateRefresh);
  const QVector<double> ticks = canvas->yAxis->tickVector();
  // With fewer than two ticks there is no distance to measure; 0 makes the caller's minimum fail.
  if (ticks.size() < 2) return 0.0;
  // Pixel rows count downwards while values grow upwards, so the difference is negative on a
  // normal axis: ticks at 300 and 260 give -40, and 40 is returned.
  return qAbs(canvas->yAxis->coordToPixel(ticks[1]) - canvas->yAxis->coordToPixel(ticks[0]));
}

}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void panels_in_their_tabs_and_order();
  void control_tab_shares_out_space();
  void compensation_plots_take_the_free_height();
  void warning_gates_the_tabs_once_data();
  void warning_gates_the_tabs_once();
  void device_buttons_in_trial_mode_data();
  void device_buttons_in_trial_mode();
  void phase_resync_data();
  void phase_resync();
  void phase_resync_without_signal_path_is_silent();
};

// Walks the layouts of a window that is never shown. The item positions are part of what is
// tested, so moving a panel or putting a widget between two others fails here.
void TestMainWindow::panels_in_their_tabs_and_order() {
  Bench bench;
  const auto window = bench.window();

  QCOMPARE(window->windowTitle(), "Orta Control Panel");
  QCOMPARE(window->centralWidget(), window->tabs);
  QCOMPARE(tab_titles(window->tabs),
           (QStringList{"Control", "Monitoring", "Compensation", "Advanced", "About"}));
  // The tabs start disabled and open only once the warning has been answered, which does not
  // happen in this test.
  QVERIFY(!window->tabs->isEnabled());

  auto* control = qobject_cast<QBoxLayout*>(window->tab_control->layout());
  QVERIFY(control);
  // Item 0 of the Control tab holds the two columns of panels; item 1, checked further down, is
  // the save button beneath them.
  auto* columns = qobject_cast<QBoxLayout*>(control->itemAt(0)->layout());
  QVERIFY(columns);
  QCOMPARE(box_titles(columns->itemAt(0)->layout()),
           (QStringList{"Ranges", "Routing / Tracking", "RF Mute Control", "Constant Output"}));
  QCOMPARE(box_titles(columns->itemAt(1)->layout()),
           (QStringList{"Compensation Bypass", "RF Drive Controls", "Sync"}));
  QCOMPARE(window->comp_bypass->title(), "Compensation Bypass");
  QCOMPARE(window->rf_drive->title(), "RF Drive Controls");
  QCOMPARE(window->btn_phase_resync->parentWidget(), window->sync_box);
  QCOMPARE(window->btn_phase_resync->text(), "Phase Resync");
  QCOMPARE(control->itemAt(1)->widget(), window->btn_save);
  QCOMPARE(window->btn_save->text(), "Save Startup State");

  QCOMPARE(window->lbl->text(),
           "Adjusting advanced settings may cause unintended behavior.  Please refer to the "
           "documentation and contact Quorix support if you have questions about these "
           "features.");
  QCOMPARE(window->lbl->textFormat(), Qt::RichText);
  QVERIFY(window->lbl->wordWrap());
  const QLayout* advanced = window->tab_advanced->layout();
  QCOMPARE(advanced->itemAt(0)->widget(), window->lbl);
  QCOMPARE(box_titles(advanced), (QStringList{"Filters", "Digital Gain"}));
  // A spacer at the end takes the spare height, so the label and boxes above it need not stretch.
  QVERIFY(advanced->itemAt(advanced->count() - 1)->spacerItem());

  QCOMPARE(box_titles(window->tab_monitoring->layout()), QStringList{"Input Monitoring"});
}

// Measures the Control tab at one width and two heights: the first size shows how the width is
// divided, the difference between the two where added height goes.
void TestMainWindow::control_tab_shares_out_space() {
  Bench bench;
  const auto window = bench.window();
  QWidget* page = window->tab_control;
  QGroupBox* ranges = box_titled(page, "Ranges");
  QVERIFY(ranges);
  ModalAnswerer answerer;
  // Armed before the window is shown, because showing it brings up a modal warning that would
  // otherwise wait for a user.
  answerer.arm();
  window->show();
  QVERIFY(answerer.wait_for(1));

  resize_and_lay_out(window.get(), {1200, 700});
  const int left = ranges->width();
  const int right = window->rf_drive->width();
  const int page_height = page->height();
  // These are copies, so they keep the sizes from before the second resize.
  const QRect bypass = window->comp_bypass->geometry();
  const QRect drive = window->rf_drive->geometry();
  const QRect sync = window->sync_box->geometry();
  const QRect save = window->btn_save->geometry();

  // Three quarters and one quarter of the width, give or take the spacing.
  QVERIFY2(qAbs(left - 3 * right) <= 3 * page->layout()->spacing() + 3,
           qPrintable(QStringLiteral("left %1, right %2").arg(left).arg(right)));
  // The save button runs below both columns, so it must be at least as wide as the two together.
  QVERIFY(save.width() >= left + right);

  resize_and_lay_out(window.get(), {1200, 1000});
  // The growth is measured on the page, so the expectation does not depend on how much of the
  // window's 300 extra pixels the frame and tab bar take.
  const int grown = page->height() - page_height;
  QVERIFY(grown > 0);
  QCOMPARE(window->comp_bypass->height(), bypass.height());
  QCOMPARE(window->sync_box->height(), sync.height());
  QCOMPARE(window->btn_save->height(), save.height());
  // In the right column the drive panel alone takes up the added height: if the page grows by 300
  // pixels, so does the panel, while the boxes above and below it keep theirs.
  QCOMPARE(window->rf_drive->height(), drive.height() + grown);
}

// The window opens at its smallest size; there the plots of a loaded table must still be tall
// enough for the value axis's labels to stand apart, and any height added goes to the plots.
void TestMainWindow::compensation_plots_take_the_free_height() {
  // Makes the file dialog a Qt widget of this process, which the answerer can find and fill in; a
  // system dialog would be out of its reach.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  Bench bench;
  const auto window = bench.window();
  auto* tab = qobject_cast<orta::CompensationWidget*>(window->tab_comp);
  QVERIFY(tab);
  const orta::test::CompensationParts ui(*tab);
  ModalAnswerer answerer;
  answerer.arm();
  window->show();
  QVERIFY(answerer.wait_for(1));
  // The plots are measured as drawn, so their tab has to be the current one before the window is
  // laid out.
  window->tabs->setCurrentWidget(tab);
  // Takes the larger value in each direction: a minimum of 640 by 560 would give 640 by 600.
  resize_and_lay_out(window.get(), QSize(500, 600).expandedTo(window->minimumSizeHint()));
  // The answerer is armed a second time, now with a file to choose, and before the click that
  // opens the dialog.
  answerer.arm({orta::test::choose_file(QStringLiteral(ORTA_EXAMPLES_DIR "/per_channel_2ch.lut"))});
  ui.btn_load->click();
  answerer.disarm();
  QCOMPARE(answerer.seen().size(), 1);  // the file dialog, and no box after it

  for (PlotCanvas* canvas : {ui.amp_canvas, ui.phase_canvas}) {
    // The limit follows the axis's font and not a fixed number of pixels: labels 14 px high need
    // ticks at least 21 px apart.
    const int label_height = QFontMetrics(canvas->yAxis->tickLabelFont()).height();
    const double spacing = value_label_spacing(canvas);
    // A label's height and half as much again clear between neighbours.
    QVERIFY2(spacing >= 1.5 * label_height,
             qPrintable(QStringLiteral("%1: labels %2 px apart, %3 px high")
                            .arg(canvas->title)
                            .arg(spacing)
                            .arg(label_height)));
  }

  // Both canvases are compared with this one height, so they must also be equally tall.
  const int plots_height = ui.amp_canvas->height();
  const int buttons_height = ui.btn_download->height();
  resize_and_lay_out(window.get(), window->size() + QSize(0, 200));
  // Each plot gains the full 200 pixels and the download button none, so the added height is
  // neither split between the plots nor lost to the controls.
  QCOMPARE(ui.amp_canvas->height(), plots_height + 200);
  QCOMPARE(ui.phase_canvas->height(), plots_height + 200);
  QCOMPARE(ui.btn_download->height(), buttons_height);
}

// The two ways out of the warning; both must open the tabs.
void TestMainWindow::warning_gates_the_tabs_once_data() {
  QTest::addColumn<bool>("by_escape");
  QTest::newRow("I Understand") << false;
  QTest::newRow("Escape") << true;
}

void TestMainWindow::warning_gates_the_tabs_once() {
  QFETCH(bool, by_escape);
  Bench bench;
  const auto window = bench.window();
  // Starts as true so that the check below fails if the handler never runs.
  bool tabs_enabled_under_warning = true;
  Qt::WindowFlags warning_flags;
  ModalAnswerer answerer;
  // The handler runs while the warning is open and writes into the local variables above, which is
  // the only moment at which the disabled tabs and the dialog's flags can be seen.
  answerer.arm({[&](QWidget* modal) {
    tabs_enabled_under_warning = window->tabs->isEnabled();
    warning_flags = modal->windowFlags();
    if (by_escape) {
      QTest::keyClick(modal, Qt::Key_Escape);
    } else {
      // The cast is unchecked and relies on the warning being the first modal window to appear.
      static_cast<orta::StartupWarningDialog*>(modal)->btn->click();
    }
  }});

  window->show();
  QVERIFY(answerer.wait_for(1));
  // The tabs may be enabled only after the dialog has closed and control is back in the event
  // loop, so the condition is polled, not tested once.
  QTRY_VERIFY(window->tabs->isEnabled());

  QVERIFY(!tabs_enabled_under_warning);
  QCOMPARE(answerer.titles(), QStringList{"Warning"});
  QCOMPARE(answerer.seen().at(0).text, kWarningText);
  QCOMPARE(answerer.seen().at(0).parent, window.get());
  // Without close, minimise and maximise buttons the title bar offers no further way past the
  // warning.
  QVERIFY(!(warning_flags & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint)));
  QVERIFY(warning_flags & Qt::WindowTitleHint);

  // Showing the window a second time must not bring the warning back, so the count stays at one.
  window->hide();
  window->show();
  QCoreApplication::processEvents();  // the show event posts the warning, if it shows one
  QCOMPARE(answerer.seen().size(), 1);
}

void TestMainWindow::device_buttons_in_trial_mode_data() {
  QTest::addColumn<bool>("trial");
  QTest::addColumn<QString>("tooltip");
  QTest::newRow("trial mode") << true << "Trial mode: no device connected";
  QTest::newRow("device connected") << false << QString();
}

// Both buttons need a device. In trial mode they are disabled with a tooltip giving the reason;
// with a device they are enabled and have none. The warning appears either way.
void TestMainWindow::device_buttons_in_trial_mode() {
  QFETCH(bool, trial);
  QFETCH(QString, tooltip);
  Bench bench;
  const auto window = bench.window(trial);
  ModalAnswerer answerer;
  answerer.arm();

  window->show();
  QVERIFY(answerer.wait_for(1));
  QTRY_VERIFY(window->tabs->isEnabled());

  QCOMPARE(window->is_trial_mode, trial);
  QCOMPARE(answerer.titles(), QStringList{"Warning"});
  for (const QPushButton* button : {window->btn_save, window->btn_phase_resync}) {
    QCOMPARE(button->isEnabled(), !trial);
    QCOMPARE(button->toolTip(), tooltip);
  }
}

void TestMainWindow::phase_resync_data() {
  QTest::addColumn<int>("fault");  // -1: none, else a Fault::Kind
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");

  QTest::newRow("device confirms") << -1 << "Phase Resync"
                                   << "Phase resync command sent.";
  // An answer of false is reported just like a confirmation; only a thrown error leads to the
  // failure title, with the error's own text as the message.
  QTest::newRow("device answers false")
      << static_cast<int>(Fault::Kind::ReturnFalse) << "Phase Resync"
      << "Phase resync command sent.";
  QTest::newRow("command fails") << static_cast<int>(Fault::Kind::Throw) << "Phase Resync Failed"
                                 << "resync unit busy";
}

void TestMainWindow::phase_resync() {
  QFETCH(int, fault);
  QFETCH(QString, title);
  QFETCH(QString, text);
  Bench bench;
  const auto window = bench.window();
  // The window is not shown, so no warning opens the tabs. They are enabled by hand because a
  // click on a disabled button does nothing.
  window->tabs->setEnabled(true);
  // Drops the commands sent while the window was built, leaving only those caused by the click.
  Kor::Sim::ClearJournal();
  if (fault >= 0) {
    Kor::Sim::InjectFault("SignalPath.PhaseResync", Fault{.kind = static_cast<Fault::Kind>(fault),
                                                          .text = "resync unit busy"});
  }
  ModalAnswerer answerer;
  // The message box is modal, so its answer has to be arranged before the click that opens it.
  answerer.arm();

  window->btn_phase_resync->click();

  QCOMPARE(answerer.titles(), QStringList{title});
  QCOMPARE(answerer.seen().at(0).text, text);
  QCOMPARE(answerer.seen().at(0).parent, window.get());
  // Readings are left out because they are not caused by the button; apart from them exactly one
  // command may reach the device, whether it succeeds or fails.
  QCOMPARE(SimulatedBench::ops_but_readings(), QStringList{"SignalPath.PhaseResync"});
  // The window must be usable again afterwards, after a failed command too.
  QVERIFY(window->isEnabled());
}

void TestMainWindow::phase_resync_without_signal_path_is_silent() {
  Bench bench;
  const auto window = bench.window(true);
  Kor::Sim::ClearJournal();
  ModalAnswerer answerer;
  answerer.arm();

  // Called directly because the button is disabled in trial mode and a click would never get this
  // far. With a null signal path the method must return without a message or a command.
  window->phase_resync();

  QVERIFY(answerer.seen().isEmpty());
  QVERIFY(SimulatedBench::ops_but_readings().isEmpty());
}

// Widgets need a QApplication, which this macro creates; the tests of the command-line programs do
// without one.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"

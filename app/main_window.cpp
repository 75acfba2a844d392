// Tab layout of the main window, its trial-mode restrictions, start-up warning and phase resync.
#include "app/main_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/panel_settings.h"
#include "app/setup_menu.h"
#include "app/startup_warning_dialog.h"
#include "app/window_icon.h"
#include "compensation/compensation_widget.h"
#include "info/about_widget.h"
#include "monitoring/input_history_plot.h"
#include "monitoring/monitoring_widget.h"
#include "monitoring/recording_control.h"
#include "panels/compensation_bypass_widget.h"
#include "panels/constant_widget.h"
#include "panels/filter_widget.h"
#include "panels/gain_widget.h"
#include "panels/range_widget.h"
#include "panels/rf_drive_widget.h"
#include "panels/rf_mute_widget.h"
#include "panels/routing_widget.h"
#include "workflows/initial_values.h"
#include "workflows/startup_state.h"

namespace orta {

namespace {

// Builds the tabbed control window and ties its panels to the device pointers, which may be null,
// as in trial mode. The constructor creates the pages, adds them to the disabled tabs, and sets up
// the menu last. The panels of the Control and Advanced tabs share sent_settings through their
// `sent` pointers. The first show event queues the start-up warning, and closing that dialog
// enables the tabs and opens a waiting setup. restore() and remember() move the window's geometry,
// tab, folders and recent setups out of and into PanelSettings, and closing asks first while a
// table download runs.
const char kAdvancedWarning[] =
    "Adjusting advanced settings may cause unintended behavior.  Please refer to the "
    "documentation and contact Quorix support if you have questions about these features.";

}  // namespace

// is_trial_mode is worked out from device_handle, which is then moved into `device`. Members are
// initialised in the order the class declares them, not in the order written here, so
// is_trial_mode has to be declared before `device`.
MainWindow::MainWindow(DeviceHandle device_handle, Kor::VCO* vco_, Kor::SignalPath* sp_,
                       Kor::SystemFunc* sysf_, VCOEventBridge* event_bridge_, QWidget* parent)
    : QMainWindow(parent),
      is_trial_mode(orta::is_trial_mode(device_handle)),
      device(std::move(device_handle)),
      vco(vco_),
      sp(sp_),
      sysf(sysf_),
      event_bridge(event_bridge_) {
  setWindowTitle(QStringLiteral("Orta Control Panel"));
  if (const QIcon icon = window_icon(); !icon.isNull()) {
    setWindowIcon(icon);
  }

  tabs = new QTabWidget(this);
  // Nothing may be changed before the operator has read that the panels show defaults only.
  tabs->setEnabled(false);
  setCentralWidget(tabs);

  // The control tab comes first because _build_other_tabs() connects to comp_bypass, which is
  // created there.
  _build_control_tab();
  _build_advanced_tab();
  _build_other_tabs();

  tabs->addTab(tab_control, QStringLiteral("Control"));
  tabs->addTab(tab_monitoring, QStringLiteral("Monitoring"));
  tabs->addTab(tab_comp, QStringLiteral("Compensation"));
  tabs->addTab(tab_advanced, QStringLiteral("Advanced"));
  tabs->addTab(tab_about, QStringLiteral("About"));

  _disable_device_buttons_in_trial_mode();
  setup_menu = new SetupMenu(*this, SetupMenu::Devices{system_of(device), vco, sp, sysf});
}

const std::vector<OutputRow>& MainWindow::output_rows() {
  static const std::vector<OutputRow> rows = [] {
    std::vector<OutputRow> made;
    for (const initial::OutputRow& row : initial::kOutputRows) {
      // The length is passed along, so the label's text need not end in a null character.
      made.push_back({QString::fromUtf8(row.label.data(), static_cast<qsizetype>(row.label.size())),
                      row.output, row.default_input});
    }
    return made;
  }();
  return rows;
}

void MainWindow::_build_control_tab() {
  tab_control = new QWidget(this);

  // The routing panel switches rows to "Constant", so the constant panel exists before it.
  constant = new ConstantWidget(vco, sp, tab_control);
  ranges = new RangeWidget(vco, tab_control);
  routing = new RoutingWidget(vco, constant, output_rows(), tab_control);
  mute = new RFMuteWidget(vco, tab_control);
  comp_bypass = new CompensationBypassWidget(sp, tab_control);
  rf_drive = new RFDriveWidget(sp, sysf, tab_control);
  // The window owns sent_settings and the panels only point to it. As child widgets they are
  // deleted by the base class after the window's own members are gone, so a panel's destructor
  // must not use `sent`.
  constant->sent = &sent_settings;
  ranges->sent = &sent_settings;
  routing->sent = &sent_settings;
  mute->sent = &sent_settings;
  comp_bypass->sent = &sent_settings;
  rf_drive->sent = &sent_settings;

  sync_box = new QGroupBox(QStringLiteral("Sync"), tab_control);
  btn_phase_resync = new QPushButton(QStringLiteral("Phase Resync"), sync_box);
  auto* sync_layout = new QVBoxLayout(sync_box);
  sync_layout->addWidget(btn_phase_resync);
  connect(btn_phase_resync, &QPushButton::clicked, this, &MainWindow::phase_resync);

  btn_save = new QPushButton(QStringLiteral("Save Startup State"), tab_control);
  btn_save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(btn_save, &QPushButton::clicked, this, &MainWindow::save_state);

  auto* left = new QVBoxLayout;
  left->addWidget(ranges);
  left->addWidget(routing);
  left->addWidget(mute);
  left->addWidget(constant);

  auto* right = new QVBoxLayout;
  right->addWidget(comp_bypass, 0);
  right->addWidget(rf_drive, 1);
  right->addWidget(sync_box);

  auto* columns = new QHBoxLayout;
  // Stretch 3 to 1 shares out the width: with 800 pixels to divide, about 600 go to the left
  // column and 200 to the right, as far as the panels' minimum sizes allow.
  columns->addLayout(left, 3);
  columns->addLayout(right, 1);

  auto* layout = new QVBoxLayout(tab_control);
  layout->addLayout(columns, 1);
  layout->addWidget(btn_save);
}

void MainWindow::_build_advanced_tab() {
  tab_advanced = new QWidget(this);
  lbl = new QLabel(QString::fromUtf8(kAdvancedWarning), tab_advanced);
  // Rich text draws the double spaces in kAdvancedWarning as one, and would read a '<' or '&'
  // added there as markup.
  lbl->setTextFormat(Qt::RichText);
  lbl->setWordWrap(true);
  filters = new FilterWidget(vco, tab_advanced);
  gain = new GainWidget(vco, tab_advanced);
  filters->sent = &sent_settings;
  gain->sent = &sent_settings;

  auto* layout = new QVBoxLayout(tab_advanced);
  layout->addWidget(lbl);
  layout->addWidget(filters);
  layout->addWidget(gain);
  layout->addStretch(1);
}

void MainWindow::_build_other_tabs() {
  tab_monitoring = new QWidget(this);
  auto* monitoring_layout = new QVBoxLayout(tab_monitoring);
  monitoring_layout->addWidget(new MonitoringWidget(vco, event_bridge, tab_monitoring));
  recording = new RecordingControl(event_bridge, tab_monitoring);
  monitoring_layout->addWidget(recording);
  monitoring_layout->addWidget(new InputHistoryPlot(event_bridge, tab_monitoring), 1);

  auto* compensation = new CompensationWidget(device, sp, this);
  // A download makes both compensation paths active in the device. The bypass toggles follow
  // without sending anything, so that the window, and a later startup save, match the device.
  connect(compensation, &CompensationWidget::compensation_paths_activated, comp_bypass,
          [bypass = comp_bypass] {
            for (QPushButton* toggle : {bypass->tgl_bypass_amp, bypass->tgl_bypass_phase}) {
              // setChecked(false) would otherwise emit the toggle's signals, and whatever is
              // connected to them would run. The blocker lasts for one pass of the loop, so each
              // toggle works as usual once it is set.
              const QSignalBlocker blocker(toggle);
              toggle->setChecked(false);
            }
          });
  // restore(), remember() and closeEvent() cast tab_comp back to CompensationWidget and count on
  // success, so this page must be of that class.
  tab_comp = compensation;
  tab_about = new AboutWidget(device, this);
}

void MainWindow::_disable_device_buttons_in_trial_mode() {
  if (!is_trial_mode) {
    return;
  }
  const QString reason = QString::fromUtf8(kTrialModeNoDevice);
  for (QPushButton* button : {btn_save, btn_phase_resync}) {
    button->setEnabled(false);
    button->setToolTip(reason);
  }
}

void MainWindow::restore(const PanelSettings& settings) {
  if (const std::optional<QSize> size = settings.window_size()) {
    resize(*size);
  }
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    screens.append(screen->availableGeometry());
  }
  // The position is judged for the window's size(), so the resize above has to come first.
  if (const std::optional<QPoint> position = settings.window_position(size(), screens)) {
    move(*position);
  }
  QStringList titles;
  for (int i = 0; i < tabs->count(); ++i) titles.append(tabs->tabText(i));
  if (const std::optional<QString> tab = settings.tab(titles)) {
    // titles was filled in tab order, so a place in it is also the tab's index: "Compensation" is
    // at 2 in both.
    tabs->setCurrentIndex(static_cast<int>(titles.indexOf(*tab)));
  }
  auto* compensation = qobject_cast<CompensationWidget*>(tab_comp);
  if (const std::optional<QString> folder = settings.lut_folder()) {
    compensation->set_lut_folder(*folder);
  }
  if (const std::optional<QString> folder = settings.recording_folder()) {
    recording->set_folder(*folder);
  }
  setup_menu->set_recent(settings.recent_setups());
}

void MainWindow::remember(PanelSettings& settings) const {
  // size() and pos() are the counterparts of resize() and move() in restore(). pos() includes the
  // window frame, as move() does; the corner of geometry() leaves it out and would shift the
  // window by the frame at each start.
  settings.set_window(size(), pos(), tabs->tabText(tabs->currentIndex()));
  settings.set_lut_folder(qobject_cast<const CompensationWidget*>(tab_comp)->lut_folder());
  settings.set_recording_folder(recording->folder());
  settings.set_recent_setups(setup_menu->recent());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  auto* compensation = qobject_cast<CompensationWidget*>(tab_comp);
  if (const std::optional<QString> running = compensation->operation_waiting_for()) {
    if (!_close_now_asked(*running)) {
      // Ignoring the event keeps the window open and the download going; the base class is not
      // called.
      event->ignore();
      return;
    }
    compensation->abandon_operation();
  }
  QMainWindow::closeEvent(event);
}

bool MainWindow::_close_now_asked(const QString& running) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Download Running"),
                  QStringLiteral("A table download is running (%1).\n\nClose now and abandon it, "
                                 "or wait until it has finished?")
                      .arg(running),
                  QMessageBox::NoButton, this);
  QPushButton* close_now = box.addButton(QStringLiteral("Close Now"), QMessageBox::DestructiveRole);
  QPushButton* wait = box.addButton(QStringLiteral("Wait"), QMessageBox::RejectRole);
  // Keeping the work is what Enter and Escape do.
  box.setDefaultButton(wait);
  box.setEscapeButton(wait);
  box.exec();
  return box.clickedButton() == close_now;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (_startup_warning_shown) {
    return;
  }
  // Set before the timer is started, because show events also come when the window is shown again,
  // and a second warning must not be queued.
  _startup_warning_shown = true;
  // Deferred so that the warning opens over a window that is already on screen.
  QTimer::singleShot(0, this, &MainWindow::show_startup_warning);
}

void MainWindow::show_startup_warning() {
  StartupWarningDialog dialog(this);
  dialog.exec();
  // Runs however the dialog was closed, as its result is not looked at.
  tabs->setEnabled(true);
  if (setup_on_start) {
    // Opened only after the warning has been closed. std::exchange empties setup_on_start before
    // open_setup() runs, so a further call of show_startup_warning() does not open the same setup
    // twice.
    setup_menu->open_setup(*std::exchange(setup_on_start, std::nullopt), false);
  }
}

void MainWindow::phase_resync() {
  // Without a signal path there is nothing to command; trial mode also disables the button.
  if (sp == nullptr) {
    return;
  }
  try {
    // The device answers false for a resync it could not confirm; the command was still sent.
    sp->PhaseResync();
  } catch (const std::exception& failure) {
    QMessageBox::critical(this, QStringLiteral("Phase Resync Failed"),
                          QString::fromStdString(failure.what()));
    return;
  }
  QMessageBox::information(this, QStringLiteral("Phase Resync"),
                           QStringLiteral("Phase resync command sent."));
}

void MainWindow::save_state() {
  if (sysf == nullptr || vco == nullptr) {
    QMessageBox::information(this, QStringLiteral("Trial Mode"),
                             QStringLiteral("Startup state cannot be saved in trial mode."));
    return;
  }
  try {
    // The drive and bypass values come through the panels, which is why a download also updates
    // the bypass toggles in _build_other_tabs(). The text returned is shown to the operator as it
    // stands.
    const std::string saved = save_startup_state(*sysf, *vco, rf_drive->get_startup_values(),
                                                 comp_bypass->get_startup_values());
    QMessageBox::information(this, QStringLiteral("Saved"), QString::fromStdString(saved));
  } catch (const std::exception& failure) {
    QMessageBox::critical(this, QStringLiteral("Save Failed"),
                          QString::fromStdString(failure.what()));
  }
}

}  // namespace orta

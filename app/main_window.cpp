// Tab layout of the main window, its trial-mode restrictions, start-up warning and phase resync.
#include "app/main_window.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSizePolicy>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include <korlib/signal_path.h>

#include "app/startup_warning_dialog.h"
#include "app/window_icon.h"

namespace orta {

namespace {

const char kAdvancedWarning[] =
    "Adjusting advanced settings may cause unintended behavior.  Please refer to the "
    "documentation and contact Quorix support if you have questions about these features.";

// A panel's place in the layout, held by an empty box of its title until the panel is built.
QGroupBox* panel_box(const char* title, QWidget* parent) {
  return new QGroupBox(QString::fromUtf8(title), parent);
}

}  // namespace

MainWindow::MainWindow(DeviceHandle device_handle, Kor::VCO* vco_, Kor::SignalPath* sp_,
                       Kor::SystemFunc* sysf_, QObject* event_bridge_, QWidget* parent)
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

  _build_control_tab();
  _build_advanced_tab();
  _build_other_tabs();

  tabs->addTab(tab_control, QStringLiteral("Control"));
  tabs->addTab(tab_monitoring, QStringLiteral("Monitoring"));
  tabs->addTab(tab_comp, QStringLiteral("Compensation"));
  tabs->addTab(tab_advanced, QStringLiteral("Advanced"));
  tabs->addTab(tab_about, QStringLiteral("About"));

  _disable_device_buttons_in_trial_mode();
}

void MainWindow::_build_control_tab() {
  tab_control = new QWidget(this);

  // The routing panel switches rows to "Constant", so the constant panel exists before it.
  QGroupBox* constant = panel_box("Constant Output", tab_control);
  QGroupBox* ranges = panel_box("Ranges", tab_control);
  QGroupBox* routing = panel_box("Routing / Tracking", tab_control);
  QGroupBox* mute = panel_box("RF Mute Control", tab_control);
  comp_bypass = panel_box("Compensation Bypass", tab_control);
  rf_drive = panel_box("RF Drive Controls", tab_control);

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
  columns->addLayout(left, 3);
  columns->addLayout(right, 1);

  auto* layout = new QVBoxLayout(tab_control);
  layout->addLayout(columns, 1);
  layout->addWidget(btn_save);
}

void MainWindow::_build_advanced_tab() {
  tab_advanced = new QWidget(this);
  lbl = new QLabel(QString::fromUtf8(kAdvancedWarning), tab_advanced);
  lbl->setTextFormat(Qt::RichText);
  lbl->setWordWrap(true);
  QGroupBox* filters = panel_box("Filters", tab_advanced);
  QGroupBox* gain = panel_box("Digital Gain", tab_advanced);

  auto* layout = new QVBoxLayout(tab_advanced);
  layout->addWidget(lbl);
  layout->addWidget(filters);
  layout->addWidget(gain);
  layout->addStretch(1);
}

void MainWindow::_build_other_tabs() {
  tab_monitoring = new QWidget(this);
  auto* monitoring_layout = new QVBoxLayout(tab_monitoring);
  monitoring_layout->addWidget(panel_box("Input Monitoring", tab_monitoring));

  tab_comp = new QWidget(this);
  tab_about = new QWidget(this);
}

void MainWindow::_disable_device_buttons_in_trial_mode() {
  if (!is_trial_mode) {
    return;
  }
  const QString reason = QStringLiteral("Trial mode: no device connected");
  for (QPushButton* button : {btn_save, btn_phase_resync}) {
    button->setEnabled(false);
    button->setToolTip(reason);
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (_startup_warning_shown) {
    return;
  }
  _startup_warning_shown = true;
  // Deferred so that the warning opens over a window that is already on screen.
  QTimer::singleShot(0, this, &MainWindow::show_startup_warning);
}

void MainWindow::show_startup_warning() {
  StartupWarningDialog dialog(this);
  dialog.exec();
  tabs->setEnabled(true);
}

void MainWindow::phase_resync() {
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
  // Storing the startup state needs the RF drive and bypass panels' values; until those panels
  // replace their placeholder boxes there is nothing to store, so the button does nothing.
}

}  // namespace orta

// The program's main window: five tabs of panels behind a start-up warning.
#pragma once

#include <QMainWindow>

#include <vector>

#include "device/device_handle.h"
#include "panels/output_row.h"

class QCloseEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QTabWidget;

namespace Kor {
class SignalPath;
class SystemFunc;
class VCO;
}  // namespace Kor

namespace orta {

class CompensationBypassWidget;
class PanelSettings;
class RecordingControl;
class RFDriveWidget;
class VCOEventBridge;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The device objects are not owned and may be null (always null in trial mode); they must
  // outlive the window. event_bridge carries the monitoring readings to the Monitoring tab.
  MainWindow(DeviceHandle device, Kor::VCO* vco, Kor::SignalPath* sp, Kor::SystemFunc* sysf,
             VCOEventBridge* event_bridge, QWidget* parent = nullptr);

  QTabWidget* tabs = nullptr;
  // The rows of the routing panel, in order.
  static const std::vector<OutputRow>& output_rows();

  CompensationBypassWidget* comp_bypass = nullptr;
  RFDriveWidget* rf_drive = nullptr;
  QGroupBox* sync_box = nullptr;
  QPushButton* btn_phase_resync = nullptr;
  QPushButton* btn_save = nullptr;
  QLabel* lbl = nullptr;
  QWidget* tab_control = nullptr;
  QWidget* tab_monitoring = nullptr;
  QWidget* tab_comp = nullptr;
  QWidget* tab_advanced = nullptr;
  QWidget* tab_about = nullptr;
  RecordingControl* recording = nullptr;
  bool is_trial_mode = false;

  // Takes back what the last run remembered (size, position, tab, folders), each value only
  // when it makes sense here; call it after the first show and resize.
  void restore(const PanelSettings& settings);
  // Hands the settings what the next run should take back.
  void remember(PanelSettings& settings) const;

 public slots:
  void show_startup_warning();
  void phase_resync();
  void save_state();

 protected:
  void showEvent(QShowEvent* event) override;
  // While a table download waits for the device, asks whether to close now, abandoning it, or
  // to wait; closing now ends that wait at once, so that shutdown follows without delay.
  void closeEvent(QCloseEvent* event) override;

 private:
  bool _close_now_asked(const QString& running);
  void _build_control_tab();
  void _build_advanced_tab();
  void _build_other_tabs();
  void _disable_device_buttons_in_trial_mode();

  bool _startup_warning_shown = false;
  DeviceHandle device;
  Kor::VCO* vco = nullptr;
  Kor::SignalPath* sp = nullptr;
  Kor::SystemFunc* sysf = nullptr;
  VCOEventBridge* event_bridge = nullptr;
};

}  // namespace orta

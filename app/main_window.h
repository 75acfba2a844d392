// The program's main window: five tabs of panels behind a start-up warning.
#pragma once

#include <QMainWindow>

#include <optional>
#include <vector>

#include "device/device_handle.h"
#include "panels/output_row.h"
#include "setups/setup.h"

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
class ConstantWidget;
class FilterWidget;
class GainWidget;
class PanelSettings;
class RangeWidget;
class RecordingControl;
class RFDriveWidget;
class RFMuteWidget;
class RoutingWidget;
class SetupMenu;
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

  RangeWidget* ranges = nullptr;
  RoutingWidget* routing = nullptr;
  RFMuteWidget* mute = nullptr;
  ConstantWidget* constant = nullptr;
  CompensationBypassWidget* comp_bypass = nullptr;
  RFDriveWidget* rf_drive = nullptr;
  FilterWidget* filters = nullptr;
  GainWidget* gain = nullptr;
  // The File menu: open and save setups, recent setups, quit.
  SetupMenu* setup_menu = nullptr;
  // A setup file that show_startup_warning applies once the warning is acknowledged.
  std::optional<QString> setup_on_start;
  // What the panels last sent successfully, setting by setting; "Save Setup" writes it.
  setups::Settings sent_settings;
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

// Start-up and shutdown around the main window; everything here runs on the GUI thread.
#include "app/startup.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <exception>
#include <optional>

#include "app/device_objects.h"
#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/panel_settings.h"
#include "app/window_icon.h"
#include "device/device_handle.h"
#include "monitoring_loop/short_time_slice.h"

namespace orta {

namespace {

void set_application_icon(QApplication& app) {
  if (const QIcon icon = window_icon(); !icon.isNull()) {
    app.setWindowIcon(icon);
  }
}

// The monitoring thread must have ended before this call, so that none of its device calls can
// overlap or follow the disconnection.
void disconnect_ignoring_failure(const Kor::KORSystem& system) {
  try {
    system->Disconnect();
  } catch (const std::exception&) {
    // A failing Disconnect at shutdown is ignored: the run's outcome is already decided.
  }
}

// The port names the device for the next run's dialog; a port that cannot be read is not worth
// remembering.
void remember_device(Kor::System& system, PanelSettings& settings) {
  try {
    settings.set_device_port(QString::fromStdString(system.ConnPort()));
  } catch (const std::exception&) {
    // The next run's dialog then selects the first device, as without a remembered one.
  }
}

}  // namespace

int run_control_panel(QApplication& app, const RunOptions& options) {
  set_application_icon(app);

  PanelSettings* const settings = options.settings;
  const DeviceSelectDialog::Wish wish{
      .port_match = options.port,
      .remembered_port = settings ? settings->device_port() : std::nullopt};
  const std::optional<DeviceHandle> choice =
      DeviceSelectDialog::get_connected_system(nullptr, wish);
  if (!choice) {
    return 0;
  }
  const DeviceHandle device = *choice;
  const Kor::KORSystem system = system_of(device);
  if (settings && system) {
    remember_device(*system, *settings);
  }

  DeviceObjects objects;
  if (is_trial_mode(device)) {
    QMessageBox::information(nullptr, QStringLiteral("Mode"),
                             QStringLiteral("Trial mode selected."));
  } else {
    try {
      objects.set_up(system);
    } catch (const std::exception& failure) {
      // The monitoring thread may already run; it ends before the box, and before Disconnect.
      objects.stop_monitoring();
      QMessageBox::critical(nullptr, QStringLiteral("Start-up Failed"),
                            QString::fromStdString(failure.what()));
      disconnect_ignoring_failure(system);
      return 1;
    }
  }

  // The GUI thread shows each reading as it comes; the library's threads, started above, keep
  // their own scheduling.
  ask_for_short_time_slices();

  int status = 0;
  {
    MainWindow window(device, objects.vco.get(), objects.sp.get(), objects.sysf.get(),
                      objects.event_bridge.get());
    window.setup_on_start = options.setup;
    window.show();
    window.resize(500, 600);
    if (settings) {
      window.restore(*settings);
    }
    status = app.exec();
    if (settings) {
      window.remember(*settings);
      settings->save();
    }
  }

  objects.stop_monitoring();
  if (!is_trial_mode(device)) {
    disconnect_ignoring_failure(system);
  }
  return status;
}

}  // namespace orta

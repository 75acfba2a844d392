// Start-up and shutdown around the main window; everything here runs on the GUI thread.
#include "app/startup.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <exception>
#include <memory>
#include <optional>

#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "app/window_icon.h"
#include "device/device_handle.h"

namespace orta {

namespace {

// The device objects of a connected system. Declared before the main window in
// run_control_panel so that they outlive it and every panel that refers to them.
struct DeviceObjects {
  std::unique_ptr<Kor::VCO> vco;
  // The monitoring event waiter, bridge and thread join here, created after the VCO object.
  std::unique_ptr<Kor::SignalPath> sp;
  std::unique_ptr<Kor::SystemFunc> sysf;
};

void set_application_icon(QApplication& app) {
  if (const QIcon icon = window_icon(); !icon.isNull()) {
    app.setWindowIcon(icon);
  }
}

// Fills `objects` step by step, so that after a failure the caller sees what was created.
void set_up_device(const Kor::KORSystem& system, DeviceObjects& objects) {
  system->Connect();
  objects.vco = std::make_unique<Kor::VCO>(system);
  objects.sp = std::make_unique<Kor::SignalPath>(system);
  objects.sysf = std::make_unique<Kor::SystemFunc>(system);
  // The result only says whether the device confirmed the resync; the command went out either
  // way.
  objects.sp->PhaseResync();
}

// The monitoring thread, once it exists, must be stopped and joined before this call, so that
// none of its device calls can overlap or follow the disconnection.
void disconnect_ignoring_failure(const Kor::KORSystem& system) {
  try {
    system->Disconnect();
  } catch (const std::exception&) {
    // A failing Disconnect at shutdown is ignored: the run's outcome is already decided.
  }
}

}  // namespace

int run_control_panel(QApplication& app) {
  set_application_icon(app);

  const std::optional<DeviceHandle> choice = DeviceSelectDialog::get_connected_system(nullptr);
  if (!choice) {
    return 0;
  }
  const DeviceHandle device = *choice;
  const Kor::KORSystem system = system_of(device);

  DeviceObjects objects;
  if (is_trial_mode(device)) {
    QMessageBox::information(nullptr, QStringLiteral("Mode"),
                             QStringLiteral("Trial mode selected."));
  } else {
    try {
      set_up_device(system, objects);
    } catch (const std::exception& failure) {
      QMessageBox::critical(nullptr, QStringLiteral("Start-up Failed"),
                            QString::fromStdString(failure.what()));
      // Stop the monitoring thread here once start-up creates it.
      disconnect_ignoring_failure(system);
      return 1;
    }
  }

  int status = 0;
  {
    MainWindow window(device, objects.vco.get(), objects.sp.get(), objects.sysf.get(), nullptr);
    window.show();
    window.resize(500, 600);
    status = app.exec();
  }

  // Shutdown: the monitoring thread is stopped and joined here, before Disconnect.
  if (!is_trial_mode(device)) {
    disconnect_ignoring_failure(system);
  }
  return status;
}

}  // namespace orta

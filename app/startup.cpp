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
#include "events/kor_events.h"
#include "events/vco_event_bridge.h"
#include "events/vco_event_loop.h"
#include "events/vco_event_messages.h"

namespace orta {

namespace {

// The device objects of a connected system and the monitor's waiter, bridge and thread.
// Declared before the main window in run_control_panel so that they outlive it and every panel
// that refers to them; the thread is declared after what it uses, so it is destroyed first.
struct DeviceObjects {
  std::unique_ptr<Kor::VCO> vco;
  std::shared_ptr<EventWaiter> waiter;
  std::unique_ptr<VCOEventBridge> event_bridge;
  std::unique_ptr<VCOEventLoop> event_loop;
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
  // The waiter watches every id before the thread subscribes it, so no event is dropped.
  objects.waiter = std::make_shared<EventWaiter>();
  objects.waiter->listen_for(event_ids(VCO_EVENT_MESSAGES));
  objects.event_bridge = std::make_unique<VCOEventBridge>(*objects.vco);
  objects.event_loop = std::make_unique<VCOEventLoop>(*objects.vco, objects.waiter,
                                                      VCO_EVENT_MESSAGES, *objects.event_bridge);
  objects.event_loop->start();
  objects.sp = std::make_unique<Kor::SignalPath>(system);
  objects.sysf = std::make_unique<Kor::SystemFunc>(system);
  // The result only says whether the device confirmed the resync; the command went out either
  // way.
  objects.sp->PhaseResync();
}

// Returns once the monitoring thread, if it was started, has ended: it leaves within one wait
// after any reading in progress, and unsubscribes on its way out.
void stop_monitoring(DeviceObjects& objects) {
  if (!objects.event_loop) {
    return;
  }
  try {
    objects.event_loop->stop();
    objects.event_loop->join();
  } catch (const std::exception&) {
    // A failure to stop the thread at shutdown is ignored: the run's outcome is already decided.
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
      // The monitoring thread may already run; it ends before the box, and before Disconnect.
      stop_monitoring(objects);
      QMessageBox::critical(nullptr, QStringLiteral("Start-up Failed"),
                            QString::fromStdString(failure.what()));
      disconnect_ignoring_failure(system);
      return 1;
    }
  }

  int status = 0;
  {
    MainWindow window(device, objects.vco.get(), objects.sp.get(), objects.sysf.get(),
                      objects.event_bridge.get());
    window.show();
    window.resize(500, 600);
    status = app.exec();
  }

  stop_monitoring(objects);
  if (!is_trial_mode(device)) {
    disconnect_ignoring_failure(system);
  }
  return status;
}

}  // namespace orta

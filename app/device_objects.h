// The objects that the panel keeps for a connected device: the library's command objects and the
// monitoring thread with its waiter and bridge, built as start-up builds them.
#pragma once

#include <memory>

#include <korlib/connection.h>

namespace Kor {
class SignalPath;
class SystemFunc;
class VCO;
}  // namespace Kor

namespace orta {

class EventWaiter;
class VCOEventBridge;
class VCOEventLoop;

// Declared before the main window so that they outlive it and every panel that refers to them;
// the thread is declared after what it uses, so it is destroyed first.
struct DeviceObjects {
  DeviceObjects();
  ~DeviceObjects();
  DeviceObjects(const DeviceObjects&) = delete;
  DeviceObjects& operator=(const DeviceObjects&) = delete;

  // Connects `system`, builds the objects, starts the monitoring thread and resynchronises the
  // phase. Fills the fields step by step, so that after a failure the caller sees what was
  // created (and must still call stop_monitoring).
  void set_up(const Kor::KORSystem& system);
  // Returns once the monitoring thread, if it was started, has ended: it leaves within one wait
  // after any reading in progress, and unsubscribes on its way out. Call it before
  // disconnecting, so that none of the thread's device calls can overlap or follow that.
  void stop_monitoring();

  std::unique_ptr<Kor::VCO> vco;
  std::shared_ptr<EventWaiter> waiter;
  std::unique_ptr<VCOEventBridge> event_bridge;
  std::unique_ptr<VCOEventLoop> event_loop;
  std::unique_ptr<Kor::SignalPath> sp;
  std::unique_ptr<Kor::SystemFunc> sysf;
};

}  // namespace orta

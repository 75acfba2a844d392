// Building and stopping the device objects of a connected system; GUI thread only.
#include "app/device_objects.h"

#include <exception>

#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "events/kor_events.h"
#include "monitoring/vco_event_bridge.h"
#include "monitoring_loop/vco_event_loop.h"
#include "monitoring_loop/vco_event_messages.h"

namespace orta {

DeviceObjects::DeviceObjects() = default;
DeviceObjects::~DeviceObjects() = default;

void DeviceObjects::set_up(const Kor::KORSystem& system) {
  system->Connect();
  vco = std::make_unique<Kor::VCO>(system);
  // The waiter watches every id before the thread subscribes it, so no event is dropped.
  waiter = std::make_shared<EventWaiter>();
  waiter->listen_for(event_ids(VCO_EVENT_MESSAGES));
  event_bridge = std::make_unique<VCOEventBridge>(*vco);
  event_loop = std::make_unique<VCOEventLoop>(*vco, waiter, VCO_EVENT_MESSAGES, *event_bridge);
  event_loop->start();
  sp = std::make_unique<Kor::SignalPath>(system);
  sysf = std::make_unique<Kor::SystemFunc>(system);
  // The result only says whether the device confirmed the resync; the command went out either
  // way.
  sp->PhaseResync();
}

void DeviceObjects::stop_monitoring() {
  if (!event_loop) {
    return;
  }
  try {
    event_loop->stop();
    event_loop->join();
  } catch (const std::exception&) {
    // A failure to stop the thread at shutdown is ignored: the run's outcome is already decided.
  }
}

}  // namespace orta

// Reading the device's input data on the monitoring thread.
#include "monitoring/vco_event_bridge.h"

#include <exception>
#include <iostream>
#include <string>

#include <korlib/vco.h>

namespace orta {

VCOEventBridge::VCOEventBridge(Kor::VCO& vco_, QObject* parent) : QObject(parent), vco(vco_) {
  // Made first, so that a queued connection someone else makes to voltage_ready is called after
  // every slot of voltage_delivered has taken the same reading.
  connect(this, &VCOEventBridge::voltage_ready, this, &VCOEventBridge::voltage_delivered,
          Qt::QueuedConnection);
}

void VCOEventBridge::on_voltage_read_complete() {
  Kor::AnalogDataStr data;
  try {
    data = vco.GetVoltageInputDataStr();
  } catch (const std::exception& failure) {
    std::cout << std::string("Voltage read error: ") + failure.what() + "\n" << std::flush;
    return;
  }
  // The queued connection copies the map into the call for the GUI thread, so no map is shared
  // between the threads.
  emit voltage_ready(data);
}

}  // namespace orta

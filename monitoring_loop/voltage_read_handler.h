// What the monitoring loop calls when the device has a new reading of its inputs.
#pragma once

namespace orta {

// Kept free of Qt so that the loop, and its tests, need no Qt.
class VoltageReadHandler {
 public:
  VoltageReadHandler() = default;
  VoltageReadHandler(const VoltageReadHandler&) = delete;
  VoltageReadHandler& operator=(const VoltageReadHandler&) = delete;
  virtual ~VoltageReadHandler() = default;

  // Called on the monitoring thread after each update event; reports its own failures.
  virtual void on_voltage_read_complete() = 0;
};

}  // namespace orta

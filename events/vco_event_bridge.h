// Carries each reading of the device's inputs from the monitoring thread to the GUI thread.
#pragma once

#include <QObject>

#include <korlib/types.h>

#include "events/voltage_read_handler.h"

namespace Kor {
class VCO;
}

namespace orta {

// Lives on the GUI thread but is called on the monitoring thread; its only state, the VCO
// object, does not change after construction.
class VCOEventBridge : public QObject, public VoltageReadHandler {
  Q_OBJECT

 public:
  explicit VCOEventBridge(Kor::VCO& vco, QObject* parent = nullptr);

  // Reads the latest data and emits a copy made for this emission alone. A failed read is
  // written on standard output and nothing is emitted.
  void on_voltage_read_complete() override;

  Kor::VCO& vco;

 signals:
  void voltage_ready(const Kor::AnalogDataStr& data);
};

}  // namespace orta

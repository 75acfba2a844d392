// Carries each reading of the device's inputs from the monitoring thread to the GUI thread.
#pragma once

#include <QObject>

#include <korlib/types.h>

#include "monitoring_loop/voltage_read_handler.h"

namespace Kor {
class VCO;
}

namespace orta {

// Lives on the GUI thread but is called on the monitoring thread; its only state, the VCO
// object, does not change after construction.
class VCOEventBridge : public QObject, public VoltageReadHandler {
  Q_OBJECT

 public:
  // Must be built on the thread that runs the displays (the GUI thread): the one queued
  // connection of voltage_ready, made here, delivers each reading there.
  explicit VCOEventBridge(Kor::VCO& vco, QObject* parent = nullptr);

  // Reads the latest data and emits a copy made for this emission alone. A failed read is
  // written on standard output and nothing is emitted.
  void on_voltage_read_complete() override;

  Kor::VCO& vco;

 signals:
  // Emitted on the monitoring thread.
  void voltage_ready(const Kor::AnalogDataStr& data);
  // The same reading, emitted on the GUI thread from the one queued call of voltage_ready that
  // the bridge makes to itself. The displays, the history and the recorder take the reading
  // here, each connected directly, in the order of their connections: one hand-over to the GUI
  // thread for each reading however many take it, where a queued connection each would post
  // (and could wake the GUI thread for) one call each.
  void voltage_delivered(const Kor::AnalogDataStr& data);
};

}  // namespace orta

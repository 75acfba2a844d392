// The Monitoring tab: both analogue inputs, as voltages and as processed values, five times a
// second.
#pragma once

#include <QGroupBox>
#include <QMap>
#include <QString>

#include <korlib/types.h>

class QLCDNumber;
class QTimer;

namespace Kor {
class VCO;
}

namespace orta {

class VCOEventBridge;

class MonitoringWidget : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr int kUpdateIntervalMs = 200;

  // `vco` is null in trial mode, and then the displays stay at "0.000". Readings arrive through
  // `event_bridge`, when there is one.
  MonitoringWidget(Kor::VCO* vco, VCOEventBridge* event_bridge, QWidget* parent = nullptr);

  QMap<QString, QLCDNumber*> displays;
  QTimer* timer = nullptr;

 public slots:
  // Asks the device for a new reading; its data come back through the bridge.
  void request_update();
  // Shows the values whose keys name a row; other keys are ignored.
  void update_values(const Kor::AnalogDataStr& readings);

 private:
  Kor::VCO* vco = nullptr;
};

}  // namespace orta

// Commands of the RF signal path of a system.
#pragma once

#include "korlib/connection.h"
#include "korlib/types.h"

namespace Kor {

class SignalPath {
 public:
  using AmplitudeControl = Kor::AmplitudeControl;
  using Compensation = Kor::Compensation;

  explicit SignalPath(KORSystem system);

  bool UpdateDDSPowerLevel(Percent power);
  bool UpdateRFAmplitude(AmplitudeControl source, Percent amplitude, RFChannel channel);
  bool EnableImagePathCompensation(Compensation amplitude, Compensation phase);
  bool PhaseResync();

 private:
  KORSystem _system;
};

}  // namespace Kor

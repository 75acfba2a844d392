// System-wide functions: the amplifier and the stored startup configuration.
#pragma once

#include "korlib/connection.h"
#include "korlib/types.h"

namespace Kor {

// What the device applies at power-on.
struct StartupConfiguration {
  Percent DDSPower{50.0};
  Percent RFAmplitudeCh1{100.0};
  Percent RFAmplitudeCh2{100.0};
  AmplitudeControl AmplitudeControlSource = AmplitudeControl::INDEPENDENT;
  bool RFGate = false;
  Compensation ImageUseAmplitudeCompensation = Compensation::ACTIVE;
  Compensation ImageUsePhaseCompensation = Compensation::ACTIVE;
  // Resynchronise the channel phases once the outputs are up.
  bool PhaseResyncOnStartup = true;

  bool operator==(const StartupConfiguration&) const = default;
};

class SystemFunc {
 public:
  explicit SystemFunc(KORSystem system);

  bool EnableAmplifier(bool enable);
  bool StoreStartupConfig(const StartupConfiguration& config);

 private:
  KORSystem _system;
};

}  // namespace Kor

// System function commands, marshalled to the system's backend.
#include "korlib/system_func.h"

#include "backend.h"

namespace Kor {

// The parameter is moved from in the initializer, so the body has to look at _system.
SystemFunc::SystemFunc(KORSystem system) : _system(std::move(system)) {
  detail::BackendOf(_system, "SystemFunc");
}

bool SystemFunc::EnableAmplifier(bool enable) {
  return detail::CallBool(_system, Operation::EnableAmplifier, {enable});
}

// The arguments are positional, so their order is part of the command. Quantities go as plain
// numbers and enumerators as their names, while the two switches stay booleans.
bool SystemFunc::StoreStartupConfig(const StartupConfiguration& config) {
  return detail::CallBool(
      _system, Operation::StoreStartupConfig,
      {config.DDSPower.Value(), config.RFAmplitudeCh1.Value(), config.RFAmplitudeCh2.Value(),
       std::string(ToString(config.AmplitudeControlSource)), config.RFGate,
       std::string(ToString(config.ImageUseAmplitudeCompensation)),
       std::string(ToString(config.ImageUsePhaseCompensation)), config.PhaseResyncOnStartup});
}

}  // namespace Kor

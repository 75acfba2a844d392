// Signal path commands, marshalled to the system's backend.
#include "korlib/signal_path.h"

#include "backend.h"

namespace Kor {

// Each command becomes an Operation with a list of plain arguments, which CallBool runs on the
// held system and whose bool is the result. The constructor already calls BackendOf, before there
// is a command to send.
SignalPath::SignalPath(KORSystem system) : _system(std::move(system)) {
  detail::BackendOf(_system, "SignalPath");
}

bool SignalPath::UpdateDDSPowerLevel(Percent power) {
  return detail::CallBool(_system, Operation::UpdateDDSPowerLevel, {power.Value()});
}

bool SignalPath::UpdateRFAmplitude(AmplitudeControl source, Percent amplitude, RFChannel channel) {
  // Enumerations travel as their names and percentages as bare numbers, in this fixed order.
  return detail::CallBool(
      _system, Operation::UpdateRFAmplitude,
      {std::string(ToString(source)), amplitude.Value(), detail::ChannelArg(channel)});
}

bool SignalPath::EnableImagePathCompensation(Compensation amplitude, Compensation phase) {
  return detail::CallBool(_system, Operation::EnableImagePathCompensation,
                          {std::string(ToString(amplitude)), std::string(ToString(phase))});
}

bool SignalPath::PhaseResync() { return detail::CallBool(_system, Operation::PhaseResync, {}); }

}  // namespace Kor

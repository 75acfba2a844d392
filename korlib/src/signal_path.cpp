// Signal path commands, marshalled to the system's backend.
#include "korlib/signal_path.h"

#include "backend.h"

namespace Kor {

namespace {
bool Call(const KORSystem& system, const char* op, std::vector<detail::Arg> args) {
  return detail::ExpectBool(detail::BackendOf(system, op).Execute({op, std::move(args)}), op);
}
}  // namespace

SignalPath::SignalPath(KORSystem system) : _system(std::move(system)) {
  detail::BackendOf(_system, "SignalPath");
}

bool SignalPath::UpdateDDSPowerLevel(Percent power) {
  return Call(_system, "SignalPath.UpdateDDSPowerLevel", {power.Value()});
}

bool SignalPath::UpdateRFAmplitude(AmplitudeControl source, Percent amplitude, RFChannel channel) {
  return Call(_system, "SignalPath.UpdateRFAmplitude",
              {std::string(ToString(source)), amplitude.Value(), detail::ChannelArg(channel)});
}

bool SignalPath::EnableImagePathCompensation(Compensation amplitude, Compensation phase) {
  return Call(_system, "SignalPath.EnableImagePathCompensation",
              {std::string(ToString(amplitude)), std::string(ToString(phase))});
}

bool SignalPath::PhaseResync() { return Call(_system, "SignalPath.PhaseResync", {}); }

}  // namespace Kor

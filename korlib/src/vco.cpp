// VCO commands, marshalled to the system's backend.
#include "korlib/vco.h"

#include "backend.h"

namespace Kor {

namespace {
using detail::Arg;
using detail::ChannelArg;

// A signed 64-bit integer holds every unsigned 32-bit value, so 4294967295 arrives unchanged and
// not as -1.
Arg Number(std::uint32_t value) { return static_cast<std::int64_t>(value); }
}  // namespace

// The parameter is empty after the move, so the check uses the member.
VCO::VCO(KORSystem system) : _system(std::move(system)) { detail::BackendOf(_system, "VCO"); }

// Like the other commands here, this only packs its arguments in the order the operation expects
// and returns the backend's answer. Limits are not checked at this level: a length of 12 is sent
// on and refused by the device.
bool VCO::ConfigureCICFilter(bool enable, std::uint32_t filterLength) {
  return detail::CallBool(_system, Operation::ConfigureCICFilter, {enable, Number(filterLength)});
}

bool VCO::ConfigureIIRFilter(bool enable, double freqCutoff, std::uint32_t cascadeStages) {
  return detail::CallBool(_system, Operation::ConfigureIIRFilter,
                          {enable, freqCutoff, Number(cascadeStages)});
}

// The bounds are sent as plain MHz numbers, lower first. A lower bound above the upper one is not
// caught here; the simulated device answers false to it.
bool VCO::SetFrequencyRange(MHz lower, MHz upper, RFChannel channel) {
  return detail::CallBool(_system, Operation::SetFrequencyRange,
                          {lower.Value(), upper.Value(), ChannelArg(channel)});
}

// A default-constructed RFChannel addresses all channels, and then one call sets the range on each
// of them.
bool VCO::SetAmplitudeRange(Percent lower, Percent upper, RFChannel channel) {
  return detail::CallBool(_system, Operation::SetAmplitudeRange,
                          {lower.Value(), upper.Value(), ChannelArg(channel)});
}

bool VCO::SetConstantFrequency(MHz frequency, RFChannel channel) {
  return detail::CallBool(_system, Operation::SetConstantFrequency,
                          {frequency.Value(), ChannelArg(channel)});
}

bool VCO::SetConstantAmplitude(Percent amplitude, RFChannel channel) {
  return detail::CallBool(_system, Operation::SetConstantAmplitude,
                          {amplitude.Value(), ChannelArg(channel)});
}

// The gain travels as its enumerator name, such as "X4", not as a number.
bool VCO::ApplyDigitalGain(VCOGain gain) {
  return detail::CallBool(_system, Operation::ApplyDigitalGain, {std::string(ToString(gain))});
}

// The output comes first, so routing input A to the amplitude of channel 1 is sent as
// (CH1_AMPLITUDE, A).
bool VCO::Route(VCOOutput output, VCOInput input) {
  return detail::CallBool(_system, Operation::Route,
                          {std::string(ToString(output)), std::string(ToString(input))});
}

bool VCO::TrackingMode(VCOOutput output, VCOTracking mode) {
  return detail::CallBool(_system, Operation::TrackingMode,
                          {std::string(ToString(output)), std::string(ToString(mode))});
}

bool VCO::RFMute(VCOMute mute, RFChannel channel) {
  return detail::CallBool(_system, Operation::RFMute,
                          {std::string(ToString(mute)), ChannelArg(channel)});
}

bool VCO::SaveStartupState() { return detail::CallBool(_system, Operation::SaveStartupState, {}); }

// Asks for a new reading but does not return it. A caller subscribes to VCO_UPDATE_AVAILABLE
// first, calls this, waits for the event and then fetches the values with GetVoltageInputDataStr.
bool VCO::ReadVoltageInput() { return detail::CallBool(_system, Operation::ReadVoltageInput, {}); }

AnalogDataStr VCO::GetVoltageInputDataStr() {
  // One constant serves both the call and the name given to ExpectData, so the two cannot drift
  // apart.
  constexpr auto op = Operation::GetVoltageInputDataStr;
  return detail::ExpectData(detail::Call(_system, op, {}), Info(op).name);
}

void VCO::VCOEventSubscribe(VCOEvents event, std::shared_ptr<IEventHandler> handler) {
  // A null handler is refused before the backend is looked up.
  if (!handler) throw Error("VCOEventSubscribe: no handler given");
  detail::BackendOf(_system, "VCOEventSubscribe")
      .Subscribe("VCO.VCOEventSubscribe", detail::SystemAccess::EventSourceOf(*_system),
                 MessageId(event), handler);
}

// The event and handler must be those given when subscribing, since the pair is what identifies
// the subscription.
void VCO::VCOEventUnsubscribe(VCOEvents event, const std::shared_ptr<IEventHandler>& handler) {
  detail::BackendOf(_system, "VCOEventUnsubscribe")
      .Unsubscribe("VCO.VCOEventUnsubscribe", detail::SystemAccess::EventSourceOf(*_system),
                   MessageId(event), handler);
}

}  // namespace Kor

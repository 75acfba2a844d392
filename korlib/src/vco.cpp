// VCO commands, marshalled to the system's backend.
#include "korlib/vco.h"

#include "backend.h"

namespace Kor {

namespace {
using detail::Arg;
using detail::ChannelArg;

Arg Number(std::uint32_t value) { return static_cast<std::int64_t>(value); }
}  // namespace

VCO::VCO(KORSystem system) : _system(std::move(system)) { detail::BackendOf(_system, "VCO"); }

bool VCO::ConfigureCICFilter(bool enable, std::uint32_t filterLength) {
  return detail::CallBool(_system, "VCO.ConfigureCICFilter", {enable, Number(filterLength)});
}

bool VCO::ConfigureIIRFilter(bool enable, double freqCutoff, std::uint32_t cascadeStages) {
  return detail::CallBool(_system, "VCO.ConfigureIIRFilter",
                          {enable, freqCutoff, Number(cascadeStages)});
}

bool VCO::SetFrequencyRange(MHz lower, MHz upper, RFChannel channel) {
  return detail::CallBool(_system, "VCO.SetFrequencyRange",
                          {lower.Value(), upper.Value(), ChannelArg(channel)});
}

bool VCO::SetAmplitudeRange(Percent lower, Percent upper, RFChannel channel) {
  return detail::CallBool(_system, "VCO.SetAmplitudeRange",
                          {lower.Value(), upper.Value(), ChannelArg(channel)});
}

bool VCO::SetConstantFrequency(MHz frequency, RFChannel channel) {
  return detail::CallBool(_system, "VCO.SetConstantFrequency",
                          {frequency.Value(), ChannelArg(channel)});
}

bool VCO::SetConstantAmplitude(Percent amplitude, RFChannel channel) {
  return detail::CallBool(_system, "VCO.SetConstantAmplitude",
                          {amplitude.Value(), ChannelArg(channel)});
}

bool VCO::ApplyDigitalGain(VCOGain gain) {
  return detail::CallBool(_system, "VCO.ApplyDigitalGain", {std::string(ToString(gain))});
}

bool VCO::Route(VCOOutput output, VCOInput input) {
  return detail::CallBool(_system, "VCO.Route",
                          {std::string(ToString(output)), std::string(ToString(input))});
}

bool VCO::TrackingMode(VCOOutput output, VCOTracking mode) {
  return detail::CallBool(_system, "VCO.TrackingMode",
                          {std::string(ToString(output)), std::string(ToString(mode))});
}

bool VCO::RFMute(VCOMute mute, RFChannel channel) {
  return detail::CallBool(_system, "VCO.RFMute",
                          {std::string(ToString(mute)), ChannelArg(channel)});
}

bool VCO::SaveStartupState() { return detail::CallBool(_system, "VCO.SaveStartupState", {}); }

bool VCO::ReadVoltageInput() { return detail::CallBool(_system, "VCO.ReadVoltageInput", {}); }

AnalogDataStr VCO::GetVoltageInputDataStr() {
  const char* op = "VCO.GetVoltageInputDataStr";
  return detail::ExpectData(detail::Call(_system, op, {}), op);
}

void VCO::VCOEventSubscribe(VCOEvents event, std::shared_ptr<IEventHandler> handler) {
  if (!handler) throw Error("VCOEventSubscribe: no handler given");
  detail::BackendOf(_system, "VCOEventSubscribe")
      .Subscribe("VCO.VCOEventSubscribe", _system->EventSource(), MessageId(event), handler);
}

void VCO::VCOEventUnsubscribe(VCOEvents event, const std::shared_ptr<IEventHandler>& handler) {
  detail::BackendOf(_system, "VCOEventUnsubscribe")
      .Unsubscribe("VCO.VCOEventUnsubscribe", _system->EventSource(), MessageId(event), handler);
}

}  // namespace Kor

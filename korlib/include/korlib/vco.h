// Commands and readings of the VCO function of a system.
#pragma once

#include <cstdint>
#include <memory>

#include "korlib/connection.h"
#include "korlib/events.h"
#include "korlib/types.h"

namespace Kor {

// Safe to call from several threads at once.
class VCO {
 public:
  explicit VCO(KORSystem system);

  bool ConfigureCICFilter(bool enable, std::uint32_t filterLength = 6);
  // freqCutoff is in kHz.
  bool ConfigureIIRFilter(bool enable, double freqCutoff = 10.0, std::uint32_t cascadeStages = 3);
  bool SetFrequencyRange(MHz lower, MHz upper, RFChannel channel = RFChannel());
  bool SetAmplitudeRange(Percent lower, Percent upper, RFChannel channel = RFChannel());
  bool SetConstantFrequency(MHz frequency, RFChannel channel = RFChannel());
  bool SetConstantAmplitude(Percent amplitude, RFChannel channel = RFChannel());
  bool ApplyDigitalGain(VCOGain gain);
  bool Route(VCOOutput output, VCOInput input);
  bool TrackingMode(VCOOutput output, VCOTracking mode);
  bool RFMute(VCOMute mute, RFChannel channel = RFChannel());
  // Makes the device keep its current VCO settings as its power-on state.
  bool SaveStartupState();
  // Starts a reading; VCO_UPDATE_AVAILABLE or VCO_READ_FAILED follows.
  bool ReadVoltageInput();
  // The data of the latest completed reading.
  AnalogDataStr GetVoltageInputDataStr();

  // The caller owns the handler: the library holds it weakly and skips it once it is gone, so a
  // handler that holds this VCO forms no cycle. The subscription belongs to the system handle
  // and ends when that handle goes.
  void VCOEventSubscribe(VCOEvents event, std::shared_ptr<IEventHandler> handler);
  void VCOEventUnsubscribe(VCOEvents event, const std::shared_ptr<IEventHandler>& handler);

 private:
  KORSystem _system;
};

}  // namespace Kor

// The attributes of an Orta Tango device: names, kinds, units, formats, limits and labels, in
// the order a generic client lists them.
#pragma once

#include <cstddef>
#include <vector>

namespace orta::tango_server {

enum class AttrId {
  FrequencyRangeCh1,
  FrequencyRangeCh2,
  AmplitudeRangeCh1,
  AmplitudeRangeCh2,
  ConstantFrequencyCh1,
  ConstantFrequencyCh2,
  ConstantAmplitudeCh1,
  ConstantAmplitudeCh2,
  InputCh1Frequency,
  InputCh1Level,
  InputCh2Frequency,
  InputCh2Level,
  TrackingCh1Frequency,
  TrackingCh1Level,
  TrackingCh2Frequency,
  TrackingCh2Level,
  RFMuteCh1,
  RFMuteCh2,
  DDSPower,
  WiperCh1,
  WiperCh2,
  Amplifier,
  AmplitudeCompensation,
  PhaseCompensation,
  DigitalGain,
  CICFilterEnabled,
  CICFilterLength,
  IIRFilterEnabled,
  IIRFilterCutoff,
  IIRFilterStages,
  VoltageInputA,
  VoltageInputB,
  ProcessedValueA,
  ProcessedValueB,
  ControllerFirmware,
  SynthesiserFirmware,
  CompensationTableFile,
  CompensationTableChannels,
  CompensationTableRange,
  CompensationTablePoints,
};
inline constexpr std::size_t kAttributeCount =
    static_cast<std::size_t>(AttrId::CompensationTablePoints) + 1;

enum class AttrKind { Double, DoublePair, Boolean, Enum, Long, Text };

struct AttrSpec {
  AttrId id;
  const char* name;
  AttrKind kind;
  bool writable;
  const char* label;
  const char* unit;
  const char* format;
  const char* min;  // empty: no limit
  const char* max;
  std::vector<const char*> labels;  // enumerations
  const char* description;
  // The absolute change that makes a change or archive event (the inputs); null: none.
  const char* event_change = nullptr;
};

// Every attribute, in AttrId order.
const std::vector<AttrSpec>& attribute_specs();
const AttrSpec& spec_of(AttrId id);

inline bool is_input(AttrId id) {
  return id == AttrId::VoltageInputA || id == AttrId::VoltageInputB ||
         id == AttrId::ProcessedValueA || id == AttrId::ProcessedValueB;
}

// Tango memorizes scalar settings only: the two-value ranges are not memorized.
inline bool is_memorized(const AttrSpec& spec) {
  return spec.writable && spec.kind != AttrKind::DoublePair;
}

// The device reads the voltage inputs in percent of their 10 V range; the attributes give volts.
inline constexpr double kPercentPerVolt = 10.0;

}  // namespace orta::tango_server

// The attribute table of an Orta Tango device.
#include "orta_attributes.h"

namespace orta::tango_server {

namespace {

using K = AttrKind;
const std::vector<const char*> kNone{};
const std::vector<const char*> kInputs{"Input A", "Input B"};
const std::vector<const char*> kTracking{"Track", "Hold", "External", "Constant"};
const std::vector<const char*> kMute{"Run", "Mute", "Pin Control"};
const std::vector<const char*> kCompensation{"Active", "Bypass"};
const std::vector<const char*> kGain{"1x", "2x", "4x", "8x"};

const std::vector<AttrSpec>& table() {
  using A = AttrId;
  static const std::vector<AttrSpec> specs{
      {A::FrequencyRangeCh1, "FrequencyRangeCh1", K::DoublePair, true, "CH1 frequency range", "MHz",
       "%.3f", "1", "500", kNone, "Lower and upper frequency of channel 1 (SetFrequencyRange)"},
      {A::FrequencyRangeCh2, "FrequencyRangeCh2", K::DoublePair, true, "CH2 frequency range", "MHz",
       "%.3f", "1", "500", kNone, "Lower and upper frequency of channel 2 (SetFrequencyRange)"},
      {A::AmplitudeRangeCh1, "AmplitudeRangeCh1", K::DoublePair, true, "CH1 amplitude range", "%",
       "%.2f", "0", "100", kNone, "Lower and upper amplitude of channel 1 (SetAmplitudeRange)"},
      {A::AmplitudeRangeCh2, "AmplitudeRangeCh2", K::DoublePair, true, "CH2 amplitude range", "%",
       "%.2f", "0", "100", kNone, "Lower and upper amplitude of channel 2 (SetAmplitudeRange)"},
      {A::ConstantFrequencyCh1, "ConstantFrequencyCh1", K::Double, true, "CH1 constant frequency",
       "MHz", "%.3f", "1", "500", kNone,
       "Constant frequency of channel 1; switches CH1 frequency to Constant tracking and "
       "resynchronises the phases"},
      {A::ConstantFrequencyCh2, "ConstantFrequencyCh2", K::Double, true, "CH2 constant frequency",
       "MHz", "%.3f", "1", "500", kNone,
       "Constant frequency of channel 2; switches CH2 frequency to Constant tracking and "
       "resynchronises the phases"},
      {A::ConstantAmplitudeCh1, "ConstantAmplitudeCh1", K::Double, true, "CH1 constant amplitude",
       "%", "%.2f", "0", "100", kNone,
       "Constant amplitude of channel 1; switches CH1 level to Constant tracking"},
      {A::ConstantAmplitudeCh2, "ConstantAmplitudeCh2", K::Double, true, "CH2 constant amplitude",
       "%", "%.2f", "0", "100", kNone,
       "Constant amplitude of channel 2; switches CH2 level to Constant tracking"},
      {A::InputCh1Frequency, "InputCh1Frequency", K::Enum, true, "CH1 frequency input", "", "", "",
       "", kInputs, "The analogue input that drives the CH1 frequency (Route, then TrackingMode)"},
      {A::InputCh1Level, "InputCh1Level", K::Enum, true, "CH1 level input", "", "", "", "", kInputs,
       "The analogue input that drives the CH1 level (Route, then TrackingMode)"},
      {A::InputCh2Frequency, "InputCh2Frequency", K::Enum, true, "CH2 frequency input", "", "", "",
       "", kInputs, "The analogue input that drives the CH2 frequency (Route, then TrackingMode)"},
      {A::InputCh2Level, "InputCh2Level", K::Enum, true, "CH2 level input", "", "", "", "", kInputs,
       "The analogue input that drives the CH2 level (Route, then TrackingMode)"},
      {A::TrackingCh1Frequency, "TrackingCh1Frequency", K::Enum, true, "CH1 frequency tracking", "",
       "", "", "", kTracking, "How the CH1 frequency follows its input (Route, then TrackingMode)"},
      {A::TrackingCh1Level, "TrackingCh1Level", K::Enum, true, "CH1 level tracking", "", "", "", "",
       kTracking, "How the CH1 level follows its input (Route, then TrackingMode)"},
      {A::TrackingCh2Frequency, "TrackingCh2Frequency", K::Enum, true, "CH2 frequency tracking", "",
       "", "", "", kTracking, "How the CH2 frequency follows its input (Route, then TrackingMode)"},
      {A::TrackingCh2Level, "TrackingCh2Level", K::Enum, true, "CH2 level tracking", "", "", "", "",
       kTracking, "How the CH2 level follows its input (Route, then TrackingMode)"},
      {A::RFMuteCh1, "RFMuteCh1", K::Enum, true, "CH1 RF mute", "", "", "", "", kMute,
       "Runs or mutes channel 1 (RFMute)"},
      {A::RFMuteCh2, "RFMuteCh2", K::Enum, true, "CH2 RF mute", "", "", "", "", kMute,
       "Runs or mutes channel 2 (RFMute)"},
      {A::DDSPower, "DDSPower", K::Double, true, "DDS power", "%", "%.2f", "0", "100", kNone,
       "DDS power level (UpdateDDSPowerLevel)"},
      {A::WiperCh1, "WiperCh1", K::Double, true, "CH1 wiper (W1)", "%", "%.2f", "0", "100", kNone,
       "RF amplitude of channel 1 through wiper 1 (UpdateRFAmplitude)"},
      {A::WiperCh2, "WiperCh2", K::Double, true, "CH2 wiper (W2)", "%", "%.2f", "0", "100", kNone,
       "RF amplitude of channel 2 through wiper 2 (UpdateRFAmplitude)"},
      {A::Amplifier, "Amplifier", K::Boolean, true, "Amplifier", "", "", "", "", kNone,
       "Amplifier output on or off (EnableAmplifier)"},
      {A::AmplitudeCompensation, "AmplitudeCompensation", K::Enum, true, "Amplitude compensation",
       "", "", "", "", kCompensation,
       "Amplitude compensation of the image path, active or bypassed "
       "(EnableImagePathCompensation)"},
      {A::PhaseCompensation, "PhaseCompensation", K::Enum, true, "Phase compensation", "", "", "",
       "", kCompensation,
       "Phase compensation of the image path, active or bypassed (EnableImagePathCompensation)"},
      {A::DigitalGain, "DigitalGain", K::Enum, true, "Digital gain", "", "", "", "", kGain,
       "Digital gain of the VCO inputs (ApplyDigitalGain)"},
      {A::CICFilterEnabled, "CICFilterEnabled", K::Boolean, true, "CIC filter", "", "", "", "",
       kNone, "CIC filter on or off (ConfigureCICFilter, with CICFilterLength)"},
      {A::CICFilterLength, "CICFilterLength", K::Long, true, "CIC length", "", "%d", "1", "10",
       kNone, "CIC filter length (ConfigureCICFilter, with CICFilterEnabled)"},
      {A::IIRFilterEnabled, "IIRFilterEnabled", K::Boolean, true, "IIR filter", "", "", "", "",
       kNone,
       "IIR filter on or off (ConfigureIIRFilter, with IIRFilterCutoff and IIRFilterStages)"},
      {A::IIRFilterCutoff, "IIRFilterCutoff", K::Double, true, "IIR cut-off", "kHz", "%.1f", "0.1",
       "500", kNone, "IIR filter cut-off frequency (ConfigureIIRFilter)"},
      {A::IIRFilterStages, "IIRFilterStages", K::Long, true, "IIR stages", "", "%d", "1", "8",
       kNone, "Cascaded IIR filter stages (ConfigureIIRFilter)"},
      // Events at 1 mV of an input and at 0.01 % of a processed value.
      {A::VoltageInputA, "VoltageInputA", K::Double, false, "Voltage input A", "V", "%.3f", "", "",
       kNone, "Input A in volts (0 to 10 V), read at 5 Hz while a client listens or polls",
       "0.001"},
      {A::VoltageInputB, "VoltageInputB", K::Double, false, "Voltage input B", "V", "%.3f", "", "",
       kNone, "Input B in volts (0 to 10 V), read at 5 Hz while a client listens or polls",
       "0.001"},
      {A::ProcessedValueA, "ProcessedValueA", K::Double, false, "Processed value A", "%", "%.2f",
       "", "", kNone,
       "Input A after gain and filters, in percent, read at 5 Hz while a client listens or polls",
       "0.01"},
      {A::ProcessedValueB, "ProcessedValueB", K::Double, false, "Processed value B", "%", "%.2f",
       "", "", kNone,
       "Input B after gain and filters, in percent, read at 5 Hz while a client listens or polls",
       "0.01"},
      {A::ControllerFirmware, "ControllerFirmware", K::Text, false, "Controller firmware", "", "",
       "", "", kNone, "Firmware version of the controller"},
      {A::SynthesiserFirmware, "SynthesiserFirmware", K::Text, false, "Synthesiser firmware", "",
       "", "", "", kNone, "Firmware version of the synthesiser"},
      {A::CompensationTableFile, "CompensationTableFile", K::Text, false, "Compensation table file",
       "", "", "", "", kNone, "The .lut file that LoadCompensationTable loaded"},
      {A::CompensationTableChannels, "CompensationTableChannels", K::Long, false,
       "Compensation table channels", "", "%d", "", "", kNone,
       "Channels that the loaded file declares; 0 for a global table"},
      {A::CompensationTableRange, "CompensationTableRange", K::DoublePair, false,
       "Compensation table range", "MHz", "%.3f", "", "", kNone,
       "Lower and upper frequency of the loaded compensation table"},
      {A::CompensationTablePoints, "CompensationTablePoints", K::Long, false,
       "Compensation table points", "", "%d", "", "", kNone,
       "Points of each table of the loaded file"},
  };
  return specs;
}

}  // namespace

const std::vector<AttrSpec>& attribute_specs() { return table(); }

const AttrSpec& spec_of(AttrId id) { return table()[static_cast<std::size_t>(id)]; }

}  // namespace orta::tango_server

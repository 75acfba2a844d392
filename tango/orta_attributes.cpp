// The attribute rows of an Orta Tango device.
#include "orta_attributes.h"

#include <limits>
#include <type_traits>

#include "orta_operations.h"

namespace orta::tango_server {

namespace {

using K = AttrKind;
using O = Kor::Operation;
using Job = DeviceWorker::Job;
namespace L = Kor::limits;

// An accepted value as the attribute holds it: an enumerator as its index.
template <typename T>
std::optional<AttrValue> value(const std::optional<T>& accepted) {
  // Nothing accepted yet stays an empty optional, which keeps it apart from an accepted 0 or
  // false.
  if (!accepted) return std::nullopt;
  if constexpr (std::is_enum_v<T>) {
    // The enumerator's number is the index, so the enumerators must count from 0 in the order of
    // the row's labels. A mute setting of number 2, for instance, shows as "Pin Control". The
    // 16-bit type is the one choice_index() takes back out of a written value.
    return AttrValue(static_cast<std::int16_t>(*accepted));
  } else {
    // The type held follows T: an optional double gives a double, an optional bool a bool. The
    // member's type in Accepted must therefore suit the kind that its row declares.
    return AttrValue(*accepted);
  }
}

// Reads of the accepted values: a member of Accepted, or one of a member's per-channel values.
template <auto Member>
std::optional<AttrValue> accepted(const DeviceView& device) {
  // The member is a template argument, so that each instance is a plain function that a row can
  // name in its read field, with nothing to capture.
  return value(device.accepted.*Member);
}

// Channel counts from 0 here, as an index into the member's values, while the write helpers below
// take the channel as 1 or 2. A row for channel 2 thus pairs accepted_of with 1 and channel_pair
// with 2; mixing them up would show one channel and set the other.
template <auto Member, std::size_t Channel>
std::optional<AttrValue> accepted_of(const DeviceView& device) {
  return value((device.accepted.*Member)[Channel]);
}

// A routing row's input or mode, once the device accepted the row.
template <std::size_t Row, bool Input>
std::optional<AttrValue> routing(const DeviceView& device) {
  // The rows' order is fixed by the table below: 0 is the CH1 frequency, 1 the CH1 level, 2 the
  // CH2 frequency and 3 the CH2 level.
  const OutputRow& row = device.accepted.rows[Row];
  // One flag covers both halves, so a row's input and its mode appear together or not at all.
  if (!row.accepted) return std::nullopt;
  // Both halves become int first, which gives the conditional a single type; the result then takes
  // the 16-bit form that value() uses for enumerators.
  return AttrValue(
      static_cast<std::int16_t>(Input ? static_cast<int>(row.input) : static_cast<int>(row.mode)));
}

std::optional<AttrValue> text(const std::string& text) {
  // An empty text stands for something not known, such as a firmware version before the first
  // connection, and is passed on as no value rather than as an empty string.
  if (text.empty()) return std::nullopt;
  return AttrValue(text);
}

// What the loaded tables show.
template <typename Show>
std::optional<AttrValue> loaded(const DeviceView& device, Show show) {
  // The pointer is null while there are no loaded tables. Testing it here lets each show function
  // below take a reference and leave the case out.
  if (device.tables == nullptr) return std::nullopt;
  // The show function returns an optional of its own, so the result can still be empty with tables
  // present, as it is for an empty path.
  return show(*device.tables);
}

// Writes of a setting of one channel, 1 or 2.
template <auto Set, int Channel>
Job channel_pair(Operations& operations, const Written& written) {
  // Set is a pointer to the member function of Operations that makes the job. The pair is taken
  // out of the written value now, before a job exists, so a value of another type throws here and
  // not later on the worker thread.
  return (operations.*Set)(Channel, written.pair());
}

template <auto Set, int Channel>
Job channel_number(Operations& operations, const Written& written) {
  // Works as channel_pair does, for settings of one number. The channel is passed as 1 or 2, not
  // as the index that the matching read uses.
  return (operations.*Set)(Channel, written.number());
}

// Writes of one half of a routing row.
template <std::size_t Row>
Job route_input(Operations& operations, const Written& written) {
  // An empty second half means that this write names only the input. Row has to be the number that
  // the same attribute gives to routing(), or a write would change a different row from the one
  // read back.
  return operations.set_route(Row, written.choice<Kor::VCOInput>(), std::nullopt);
}

template <std::size_t Row>
Job route_mode(Operations& operations, const Written& written) {
  // The counterpart of route_input: the mode is given and the input left empty. Both reach
  // set_route, although the table lists the input rows under Route and the mode rows under
  // TrackingMode.
  return operations.set_route(Row, std::nullopt, written.choice<Kor::VCOTracking>());
}

template <int Channel>
Job mute(Operations& operations, const Written& written) {
  // A setting of one choice per channel, counted from 1. The template argument lets the two mute
  // rows share this function.
  return operations.set_mute(Channel, written.choice<Kor::VCOMute>());
}

// The voltage inputs in volts, the processed values in percent.
template <double Reading::*Member, bool Volts>
double input(const Reading& reading) {
  // A Reading holds its voltages as percentages too, so volts come from dividing by the percent
  // per volt. Processed values already are what their rows show and pass through unchanged.
  return Volts ? reading.*Member / kPercentPerVolt : reading.*Member;
}

// The single list of attributes, built on the first call. Its order is part of its contract:
// row_of() uses the number of an AttrId as the position, so a row added, moved or removed here
// needs the same change in that enumeration. Otherwise a lookup returns a neighbour's row, with
// that row's read and write functions.
const std::vector<AttrRow>& table() {
  using A = AttrId;
  using Ops = Operations;
  // Within the function, so that the rows may be built while other files' statics are.
  const Choices kInputs{"input", {"Input A", "Input B"}};
  // The position of a label is the number of its enumerator: "Track" is 0 and "Constant" is 3. The
  // first text is the noun for refusals, so writing 4 reports "No such tracking mode: 4".
  const Choices kTracking{"tracking mode", {"Track", "Hold", "External", "Constant"}};
  const Choices kMute{"mute setting", {"Run", "Mute", "Pin Control"}};
  // "Active" comes first, so 0 means that the compensation is at work and 1 that it is bypassed,
  // the reverse of an on/off flag.
  const Choices kCompensation{"compensation setting", {"Active", "Bypass"}};
  // The value of the attribute is the index and not the factor: 3 stands for "8x", and writing 8
  // is refused.
  const Choices kGain{"gain", {"1x", "2x", "4x", "8x"}};
  // Rows come in three sorts. Settings have read, operation and write: they show the value last
  // accepted and turn a new one into a job. Inputs have from_reading and event_change instead and
  // take their number from a Reading. Firmware and table rows have only read. The designators must
  // keep the order in which AttrRow declares its fields, as C++20 requires.
  static const std::vector<AttrRow> rows{
      {.id = A::FrequencyRangeCh1,
       .name = "FrequencyRangeCh1",
       .kind = K::DoublePair,
       .label = "CH1 frequency range",
       .unit = "MHz",
       .format = "%.3f",
       .limits = L::kFrequencyMHz,
       .description = "Lower and upper frequency of channel 1 (SetFrequencyRange)",
       .read = accepted_of<&Accepted::frequency_range, 0>,
       .operation = O::SetFrequencyRange,
       .write = channel_pair<&Ops::set_frequency_range, 1>},
      {.id = A::FrequencyRangeCh2,
       .name = "FrequencyRangeCh2",
       .kind = K::DoublePair,
       .label = "CH2 frequency range",
       .unit = "MHz",
       .format = "%.3f",
       .limits = L::kFrequencyMHz,
       .description = "Lower and upper frequency of channel 2 (SetFrequencyRange)",
       .read = accepted_of<&Accepted::frequency_range, 1>,
       .operation = O::SetFrequencyRange,
       .write = channel_pair<&Ops::set_frequency_range, 2>},
      {.id = A::AmplitudeRangeCh1,
       .name = "AmplitudeRangeCh1",
       .kind = K::DoublePair,
       .label = "CH1 amplitude range",
       .unit = "%",
       .format = "%.2f",
       .limits = L::kPercent,
       .description = "Lower and upper amplitude of channel 1 (SetAmplitudeRange)",
       .read = accepted_of<&Accepted::amplitude_range, 0>,
       .operation = O::SetAmplitudeRange,
       .write = channel_pair<&Ops::set_amplitude_range, 1>},
      {.id = A::AmplitudeRangeCh2,
       .name = "AmplitudeRangeCh2",
       .kind = K::DoublePair,
       .label = "CH2 amplitude range",
       .unit = "%",
       .format = "%.2f",
       .limits = L::kPercent,
       .description = "Lower and upper amplitude of channel 2 (SetAmplitudeRange)",
       .read = accepted_of<&Accepted::amplitude_range, 1>,
       .operation = O::SetAmplitudeRange,
       .write = channel_pair<&Ops::set_amplitude_range, 2>},
      {.id = A::ConstantFrequencyCh1,
       .name = "ConstantFrequencyCh1",
       .kind = K::Double,
       .label = "CH1 constant frequency",
       .unit = "MHz",
       .format = "%.3f",
       .limits = L::kFrequencyMHz,
       .description = "Constant frequency of channel 1; switches CH1 frequency to Constant "
                      "tracking and resynchronises the phases",
       .read = accepted_of<&Accepted::constant_frequency, 0>,
       .operation = O::SetConstantFrequency,
       .write = channel_number<&Ops::set_constant_frequency, 1>},
      {.id = A::ConstantFrequencyCh2,
       .name = "ConstantFrequencyCh2",
       .kind = K::Double,
       .label = "CH2 constant frequency",
       .unit = "MHz",
       .format = "%.3f",
       .limits = L::kFrequencyMHz,
       .description = "Constant frequency of channel 2; switches CH2 frequency to Constant "
                      "tracking and resynchronises the phases",
       .read = accepted_of<&Accepted::constant_frequency, 1>,
       .operation = O::SetConstantFrequency,
       .write = channel_number<&Ops::set_constant_frequency, 2>},
      {.id = A::ConstantAmplitudeCh1,
       .name = "ConstantAmplitudeCh1",
       .kind = K::Double,
       .label = "CH1 constant amplitude",
       .unit = "%",
       .format = "%.2f",
       .limits = L::kPercent,
       .description = "Constant amplitude of channel 1; switches CH1 level to Constant tracking",
       .read = accepted_of<&Accepted::constant_amplitude, 0>,
       .operation = O::SetConstantAmplitude,
       .write = channel_number<&Ops::set_constant_amplitude, 1>},
      {.id = A::ConstantAmplitudeCh2,
       .name = "ConstantAmplitudeCh2",
       .kind = K::Double,
       .label = "CH2 constant amplitude",
       .unit = "%",
       .format = "%.2f",
       .limits = L::kPercent,
       .description = "Constant amplitude of channel 2; switches CH2 level to Constant tracking",
       .read = accepted_of<&Accepted::constant_amplitude, 1>,
       .operation = O::SetConstantAmplitude,
       .write = channel_number<&Ops::set_constant_amplitude, 2>},
      {.id = A::InputCh1Frequency,
       .name = "InputCh1Frequency",
       .kind = K::Enum,
       .label = "CH1 frequency input",
       .choices = kInputs,
       .description = "The analogue input that drives the CH1 frequency (Route, then TrackingMode)",
       .read = routing<0, true>,
       .operation = O::Route,
       .write = route_input<0>},
      {.id = A::InputCh1Level,
       .name = "InputCh1Level",
       .kind = K::Enum,
       .label = "CH1 level input",
       .choices = kInputs,
       .description = "The analogue input that drives the CH1 level (Route, then TrackingMode)",
       .read = routing<1, true>,
       .operation = O::Route,
       .write = route_input<1>},
      {.id = A::InputCh2Frequency,
       .name = "InputCh2Frequency",
       .kind = K::Enum,
       .label = "CH2 frequency input",
       .choices = kInputs,
       .description = "The analogue input that drives the CH2 frequency (Route, then TrackingMode)",
       .read = routing<2, true>,
       .operation = O::Route,
       .write = route_input<2>},
      {.id = A::InputCh2Level,
       .name = "InputCh2Level",
       .kind = K::Enum,
       .label = "CH2 level input",
       .choices = kInputs,
       .description = "The analogue input that drives the CH2 level (Route, then TrackingMode)",
       .read = routing<3, true>,
       .operation = O::Route,
       .write = route_input<3>},
      {.id = A::TrackingCh1Frequency,
       .name = "TrackingCh1Frequency",
       .kind = K::Enum,
       .label = "CH1 frequency tracking",
       .choices = kTracking,
       .description = "How the CH1 frequency follows its input (Route, then TrackingMode)",
       .read = routing<0, false>,
       .operation = O::TrackingMode,
       .write = route_mode<0>},
      {.id = A::TrackingCh1Level,
       .name = "TrackingCh1Level",
       .kind = K::Enum,
       .label = "CH1 level tracking",
       .choices = kTracking,
       .description = "How the CH1 level follows its input (Route, then TrackingMode)",
       .read = routing<1, false>,
       .operation = O::TrackingMode,
       .write = route_mode<1>},
      {.id = A::TrackingCh2Frequency,
       .name = "TrackingCh2Frequency",
       .kind = K::Enum,
       .label = "CH2 frequency tracking",
       .choices = kTracking,
       .description = "How the CH2 frequency follows its input (Route, then TrackingMode)",
       .read = routing<2, false>,
       .operation = O::TrackingMode,
       .write = route_mode<2>},
      {.id = A::TrackingCh2Level,
       .name = "TrackingCh2Level",
       .kind = K::Enum,
       .label = "CH2 level tracking",
       .choices = kTracking,
       .description = "How the CH2 level follows its input (Route, then TrackingMode)",
       .read = routing<3, false>,
       .operation = O::TrackingMode,
       .write = route_mode<3>},
      {.id = A::RFMuteCh1,
       .name = "RFMuteCh1",
       .kind = K::Enum,
       .label = "CH1 RF mute",
       .choices = kMute,
       .description = "Runs or mutes channel 1 (RFMute)",
       .read = accepted_of<&Accepted::mute, 0>,
       .operation = O::RFMute,
       .write = mute<1>},
      {.id = A::RFMuteCh2,
       .name = "RFMuteCh2",
       .kind = K::Enum,
       .label = "CH2 RF mute",
       .choices = kMute,
       .description = "Runs or mutes channel 2 (RFMute)",
       .read = accepted_of<&Accepted::mute, 1>,
       .operation = O::RFMute,
       .write = mute<2>},
      {.id = A::DDSPower,
       .name = "DDSPower",
       .kind = K::Double,
       .label = "DDS power",
       .unit = "%",
       .format = "%.2f",
       .limits = L::kPercent,
       .description = "DDS power level (UpdateDDSPowerLevel)",
       .read = accepted<&Accepted::dds_power>,
       .operation = O::UpdateDDSPowerLevel,
       .write = [](Ops& operations,
                   const Written& written) { return operations.set_dds_power(written.number()); }},
      {.id = A::WiperCh1,
       .name = "WiperCh1",
       .kind = K::Double,
       .label = "CH1 wiper (W1)",
       .unit = "%",
       .format = "%.2f",
       .limits = L::kPercent,
       .description = "RF amplitude of channel 1 through wiper 1 (UpdateRFAmplitude)",
       .read = accepted_of<&Accepted::wiper, 0>,
       .operation = O::UpdateRFAmplitude,
       .write = channel_number<&Ops::set_wiper, 1>},
      {.id = A::WiperCh2,
       .name = "WiperCh2",
       .kind = K::Double,
       .label = "CH2 wiper (W2)",
       .unit = "%",
       .format = "%.2f",
       .limits = L::kPercent,
       .description = "RF amplitude of channel 2 through wiper 2 (UpdateRFAmplitude)",
       .read = accepted_of<&Accepted::wiper, 1>,
       .operation = O::UpdateRFAmplitude,
       .write = channel_number<&Ops::set_wiper, 2>},
      {.id = A::Amplifier,
       .name = "Amplifier",
       .kind = K::Boolean,
       .label = "Amplifier",
       .description = "Amplifier output on or off (EnableAmplifier)",
       .read = accepted<&Accepted::amplifier>,
       .operation = O::EnableAmplifier,
       .write = [](Ops& operations,
                   const Written& written) { return operations.set_amplifier(written.flag()); }},
      {.id = A::AmplitudeCompensation,
       .name = "AmplitudeCompensation",
       .kind = K::Enum,
       .label = "Amplitude compensation",
       .choices = kCompensation,
       .description = "Amplitude compensation of the image path, active or bypassed "
                      "(EnableImagePathCompensation)",
       .read = accepted<&Accepted::amplitude_compensation>,
       .operation = O::EnableImagePathCompensation,
       .write =
           [](Ops& operations, const Written& written) {
             // Amplitude and phase compensation belong to one device operation but are two
             // attributes. Each write gives its own half and leaves the other empty; the amplitude
             // is the first argument.
             return operations.set_compensation(written.choice<Kor::Compensation>(), std::nullopt);
           }},
      {.id = A::PhaseCompensation,
       .name = "PhaseCompensation",
       .kind = K::Enum,
       .label = "Phase compensation",
       .choices = kCompensation,
       .description = "Phase compensation of the image path, active or bypassed "
                      "(EnableImagePathCompensation)",
       .read = accepted<&Accepted::phase_compensation>,
       .operation = O::EnableImagePathCompensation,
       .write =
           [](Ops& operations, const Written& written) {
             // The phase is the second argument. Swapping the two would compile, since both have
             // the same type, and would switch the amplitude compensation instead.
             return operations.set_compensation(std::nullopt, written.choice<Kor::Compensation>());
           }},
      {.id = A::DigitalGain,
       .name = "DigitalGain",
       .kind = K::Enum,
       .label = "Digital gain",
       .choices = kGain,
       .description = "Digital gain of the VCO inputs (ApplyDigitalGain)",
       .read = accepted<&Accepted::gain>,
       .operation = O::ApplyDigitalGain,
       .write =
           [](Ops& operations, const Written& written) {
             // The written index becomes the enumerator: index 2, labelled "4x", selects the third
             // gain.
             return operations.set_gain(written.choice<Kor::VCOGain>());
           }},
      {.id = A::CICFilterEnabled,
       .name = "CICFilterEnabled",
       .kind = K::Boolean,
       .label = "CIC filter",
       .description = "CIC filter on or off (ConfigureCICFilter, with CICFilterLength)",
       .read = accepted<&Accepted::cic_enabled>,
       .operation = O::ConfigureCICFilter,
       .write =
           [](Ops& operations, const Written& written) {
             // The filter's switch and its length are two attributes of one operation. An empty
             // length says that this write names only the switch.
             return operations.set_cic(written.flag(), std::nullopt);
           }},
      {.id = A::CICFilterLength,
       .name = "CICFilterLength",
       .kind = K::Long,
       .label = "CIC length",
       .format = "%d",
       .limits = L::kCicLength,
       .description = "CIC filter length (ConfigureCICFilter, with CICFilterEnabled)",
       .read = accepted<&Accepted::cic_length>,
       .operation = O::ConfigureCICFilter,
       .write =
           [](Ops& operations, const Written& written) {
             // The reverse case: the length is given and the switch left empty, so that setting a
             // length does not itself ask for the filter to be on or off.
             return operations.set_cic(std::nullopt, written.whole());
           }},
      {.id = A::IIRFilterEnabled,
       .name = "IIRFilterEnabled",
       .kind = K::Boolean,
       .label = "IIR filter",
       .description = "IIR filter on or off (ConfigureIIRFilter, with IIRFilterCutoff and "
                      "IIRFilterStages)",
       .read = accepted<&Accepted::iir_enabled>,
       .operation = O::ConfigureIIRFilter,
       .write =
           [](Ops& operations, const Written& written) {
             // The three IIR attributes share set_iir, whose arguments are the switch, the cut-off
             // and the stages in that order. Each write fills one of them and leaves two empty.
             return operations.set_iir(written.flag(), std::nullopt, std::nullopt);
           }},
      {.id = A::IIRFilterCutoff,
       .name = "IIRFilterCutoff",
       .kind = K::Double,
       .label = "IIR cut-off",
       .unit = "kHz",
       .format = "%.1f",
       .limits = L::kIirCutoffKHz,
       .description = "IIR filter cut-off frequency (ConfigureIIRFilter)",
       .read = accepted<&Accepted::iir_cutoff>,
       .operation = O::ConfigureIIRFilter,
       .write =
           [](Ops& operations, const Written& written) {
             // The cut-off goes on in kHz, the unit that the row declares and its limits are given
             // in; no conversion takes place here.
             return operations.set_iir(std::nullopt, written.number(), std::nullopt);
           }},
      {.id = A::IIRFilterStages,
       .name = "IIRFilterStages",
       .kind = K::Long,
       .label = "IIR stages",
       .format = "%d",
       .limits = L::kIirStages,
       .description = "Cascaded IIR filter stages (ConfigureIIRFilter)",
       .read = accepted<&Accepted::iir_stages>,
       .operation = O::ConfigureIIRFilter,
       .write =
           [](Ops& operations, const Written& written) {
             // The stages are a whole number, so the row is of kind Long and the value comes from
             // whole(); number() would throw for it.
             return operations.set_iir(std::nullopt, std::nullopt, written.whole());
           }},
      // Events at 1 mV of an input and at 0.01 % of a processed value.
      {.id = A::VoltageInputA,
       .name = "VoltageInputA",
       .kind = K::Double,
       .label = "Voltage input A",
       .unit = "V",
       .format = "%.3f",
       .description = "Input A in volts (0 to 10 V), read at 5 Hz while a client listens or polls",
       .event_change = "0.001",
       .from_reading = input<&Reading::voltage_a, true>},
      {.id = A::VoltageInputB,
       .name = "VoltageInputB",
       .kind = K::Double,
       .label = "Voltage input B",
       .unit = "V",
       .format = "%.3f",
       .description = "Input B in volts (0 to 10 V), read at 5 Hz while a client listens or polls",
       .event_change = "0.001",
       .from_reading = input<&Reading::voltage_b, true>},
      {.id = A::ProcessedValueA,
       .name = "ProcessedValueA",
       .kind = K::Double,
       .label = "Processed value A",
       .unit = "%",
       .format = "%.2f",
       .description =
           "Input A after gain and filters, in percent, read at 5 Hz while a client listens or "
           "polls",
       .event_change = "0.01",
       .from_reading = input<&Reading::processed_a, false>},
      {.id = A::ProcessedValueB,
       .name = "ProcessedValueB",
       .kind = K::Double,
       .label = "Processed value B",
       .unit = "%",
       .format = "%.2f",
       .description =
           "Input B after gain and filters, in percent, read at 5 Hz while a client listens or "
           "polls",
       .event_change = "0.01",
       .from_reading = input<&Reading::processed_b, false>},
      {.id = A::ControllerFirmware,
       .name = "ControllerFirmware",
       .kind = K::Text,
       .label = "Controller firmware",
       .description = "Firmware version of the controller",
       .read = [](const DeviceView& device) { return text(device.controller_firmware); }},
      {.id = A::SynthesiserFirmware,
       .name = "SynthesiserFirmware",
       .kind = K::Text,
       .label = "Synthesiser firmware",
       .description = "Firmware version of the synthesiser",
       .read = [](const DeviceView& device) { return text(device.synthesiser_firmware); }},
      {.id = A::CompensationTableFile,
       .name = "CompensationTableFile",
       .kind = K::Text,
       .label = "Compensation table file",
       .description = "The .lut file that LoadCompensationTable loaded",
       .read =
           [](const DeviceView& device) {
             // Goes through text(), so loaded tables with an empty path show no file name at all.
             return loaded(device, [](const LoadedTables& tables) { return text(tables.path); });
           }},
      {.id = A::CompensationTableChannels,
       .name = "CompensationTableChannels",
       .kind = K::Long,
       .label = "Compensation table channels",
       .format = "%d",
       .description = "Channels that the loaded file declares; 0 for a global table",
       .read =
           [](const DeviceView& device) {
             return loaded(device, [](const LoadedTables& tables) {
               // Zero is a real answer here, a global table, and must not be taken for a missing
               // one; hence the optional is built directly. The cast gives the 32-bit type that
               // whole() expects of a written value and the other Long rows use.
               return std::optional<AttrValue>(static_cast<std::int32_t>(tables.channels));
             });
           }},
      {.id = A::CompensationTableRange,
       .name = "CompensationTableRange",
       .kind = K::DoublePair,
       .label = "Compensation table range",
       .unit = "MHz",
       .format = "%.3f",
       .description = "Lower and upper frequency of the loaded compensation table",
       .read =
           [](const DeviceView& device) {
             return loaded(device, [](const LoadedTables& tables) {
               // The lower frequency goes first, the order in which the range attributes of the
               // channels also give their pairs.
               return std::optional<AttrValue>(Range{tables.lower, tables.upper});
             });
           }},
      {.id = A::CompensationTablePoints,
       .name = "CompensationTablePoints",
       .kind = K::Long,
       .label = "Compensation table points",
       .format = "%d",
       .description = "Points of each table of the loaded file",
       .read =
           [](const DeviceView& device) {
             return loaded(device, [](const LoadedTables& tables) {
               // This counts the points of one table, not the sum over the channels of the file.
               return std::optional<AttrValue>(static_cast<std::int32_t>(tables.points));
             });
           }},
  };
  // The rows are static, so the reference, and references to single rows, stay valid after the
  // return.
  return rows;
}

}  // namespace

// The way into the table from outside this file; the table itself has internal linkage. The first
// caller builds the rows.
const std::vector<AttrRow>& attribute_rows() { return table(); }

// The position is not checked. It relies on the enumerators counting from 0 in the order of the
// rows: FrequencyRangeCh1 must be 0, FrequencyRangeCh2 must be 1, and so on to the end of the
// table.
const AttrRow& row_of(AttrId id) { return table()[static_cast<std::size_t>(id)]; }

// Gives the lowest and highest number a set point can take, as doubles whatever the kind, so that
// one pair of bounds serves switches, choices and quantities alike.
Kor::Range AttrRow::set_point_range() const {
  switch (kind) {
    case AttrKind::Boolean:
      return {0, 1};
    case AttrKind::Enum:
      // The size is converted before 1 is taken off: four gains give 0 to 3, two inputs 0 to 1. An
      // empty list would give an upper bound of -1, where unsigned arithmetic would wrap to a huge
      // number.
      return {0, static_cast<double>(choices.labels.size()) - 1};
    default:
      // A row without limits gets the whole range of a double. The lower end is lowest(), because
      // min() of a floating-point type is its smallest positive normal value and would shut out
      // zero and negative numbers.
      return limits.value_or(
          Kor::Range{std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()});
  }
}

std::string operation_name(Kor::Operation operation) {
  const std::string_view name = Kor::Info(operation).name;
  // Drops everything up to the first dot: a name such as "Group.Route" would become "Route".
  // Without a dot, find() returns npos, and npos + 1 wraps round to 0, so the whole name is kept.
  return std::string(name.substr(name.find('.') + 1));
}

// The number of a value that has just one. A switch gives 0 or 1 and a choice its index, so the
// results lie on the same scale as set_point_range().
std::optional<double> number_of(const AttrValue& value) {
  return std::visit(
      [](const auto& held) -> std::optional<double> {
        using T = std::decay_t<decltype(held)>;
        // The test needs the decayed type: held is a const reference, and a reference type never
        // counts as arithmetic.
        if constexpr (std::is_arithmetic_v<T>) {
          return static_cast<double>(held);
        } else {
          // Pairs and texts come here. They have no single number, and the empty result tells the
          // caller so.
          return std::nullopt;
        }
      },
      value);
}

// The getters from here on do not convert. Each asks for exactly one type, and std::get throws
// std::bad_variant_access when the value holds another, so a row's write function must use the
// getter that matches its kind. A whole number, for example, is not widened to a double here.
double Written::number() const { return std::get<double>(_value); }

// For rows of kind DoublePair, whose two numbers travel as one value and reach the operation
// together.
Range Written::pair() const { return std::get<Range>(_value); }

// For Boolean rows only. A choice between two labels, such as "Active" and "Bypass", is held as an
// index and needs choice_index().
bool Written::flag() const { return std::get<bool>(_value); }

std::int32_t Written::whole() const { return std::get<std::int32_t>(_value); }

// Checks a written index against the labels of its own row, so an index from outside the list
// never gets through as a position.
std::size_t Written::choice_index() const {
  const std::int16_t index = std::get<std::int16_t>(_value);
  // The sign is tested first, and only then is the index cast to the unsigned type of the size.
  // With two inputs, 0 and 1 pass, while -1 and 2 are refused.
  if (index < 0 || static_cast<std::size_t>(index) >= _row.choices.labels.size()) {
    // The row's noun makes the text fit the attribute: 2 written to an input row gives "No such
    // input: 2". The exception leaves the write function before it has returned a job.
    throw Refused(std::string("No such ") + _row.choices.noun + ": " + std::to_string(index));
  }
  return static_cast<std::size_t>(index);
}

}  // namespace orta::tango_server

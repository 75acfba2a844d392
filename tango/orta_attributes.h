// The attributes of an Orta Tango device, one row each, in the order a generic client lists them:
// what a client sees of it (name, kind, label, unit, format, limits, enumeration labels,
// description), and what the server does to read and write it. Free of Tango: the device's Tango
// glue walks these rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <korlib/operations.h>

#include "device_worker.h"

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

// Each kind holds its values as the AttrValue alternative of the same index.
enum class AttrKind { Double, DoublePair, Boolean, Enum, Long, Text };

struct Range {
  double lower = 0.0;
  double upper = 0.0;
};

using AttrValue = std::variant<double, Range, bool, std::int16_t, std::int32_t, std::string>;

// The labels of an enumeration, by index, and what one of them is called in a refusal.
struct Choices {
  const char* noun = "";
  std::vector<const char*> labels;
};

class Operations;
struct Accepted;
struct LoadedTables;
struct AttrRow;

// What a read of an attribute sees of its device.
struct DeviceView {
  const Accepted& accepted;
  const LoadedTables* tables = nullptr;  // none loaded
  std::string controller_firmware;
  std::string synthesiser_firmware;
};

// A value that a client wrote, with the row it was written to; each accessor takes the kind that
// the row declares, and refuses (Refused) what the device cannot take.
class Written {
 public:
  Written(const AttrRow& row, AttrValue value) : _row(row), _value(std::move(value)) {}
  double number() const;
  Range pair() const;
  bool flag() const;
  std::int32_t whole() const;
  // The enumerator at the written index of the row's labels.
  template <typename Enum>
  Enum choice() const {
    return static_cast<Enum>(choice_index());
  }

 private:
  std::size_t choice_index() const;
  const AttrRow& _row;
  AttrValue _value;
};

struct AttrRow {
  AttrId id;
  const char* name;
  AttrKind kind;
  const char* label;
  const char* unit = "";
  const char* format = "";
  std::optional<Kor::Range> limits = std::nullopt;  // the values a client may write
  Choices choices = {};                             // an enumeration's
  const char* description = "";
  // The absolute change that makes a change or archive event (the inputs); null: none.
  const char* event_change = nullptr;
  // An input: its value in a reading of the device. Read from the latest reading.
  double (*from_reading)(const Reading&) = nullptr;
  // Any other attribute: its value as the device has it now; absent: none known.
  std::optional<AttrValue> (*read)(const DeviceView&) = nullptr;
  // A setting: the library operation behind a write, which names the write's refusals, and the
  // job that sends the written value. Null for a read-only attribute.
  std::optional<Kor::Operation> operation = std::nullopt;
  DeviceWorker::Job (*write)(Operations&, const Written&) = nullptr;

  bool writable() const { return write != nullptr; }
  bool is_input() const { return from_reading != nullptr; }
  // Tango memorizes scalar settings only: the two-value ranges are not memorized.
  bool memorized() const { return writable() && kind != AttrKind::DoublePair; }
  // The lowest and highest number a set point of the setting may hold: its limits, an
  // enumeration's indices, a flag's 0 and 1.
  Kor::Range set_point_range() const;
};

// Every attribute, in AttrId order.
const std::vector<AttrRow>& attribute_rows();
const AttrRow& row_of(AttrId id);

// The name by which the server's failures name a library operation: "SetFrequencyRange".
std::string operation_name(Kor::Operation operation);

// A scalar value as a number (an enumeration's index, a flag's 0 or 1); absent for a pair or a
// text.
std::optional<double> number_of(const AttrValue& value);

// The device reads the voltage inputs in percent of their 10 V range; the attributes give volts.
inline constexpr double kPercentPerVolt = 10.0;

}  // namespace orta::tango_server

// A setup: every setting of the Control and Advanced tabs that an operator can make, each absent
// until it is set, with the device it was taken from. Plain values, no Qt and no device calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <korlib/types.h>

#include "workflows/initial_values.h"

namespace orta::setups {

// The RF drive sliders move in tenths of a percent: a drive level is a whole number of these.
inline constexpr int kDriveStepsPerPercent = initial::kSliderStepsPerPercent;

// The two RF channels, indexed 0 for channel 1 and 1 for channel 2.
inline constexpr std::size_t kChannels = 2;
// The routing rows, indexed by Kor::VCOOutput.
inline constexpr std::size_t kOutputs = 4;

struct Range {
  double lower = 0.0;
  double upper = 0.0;
  bool operator==(const Range&) const = default;
};

// One routing row as its last send left it. A row in CONSTANT mode may carry the constant value
// (MHz for a frequency row, percent for a level row) that the constant-output panel sent for its
// channel; then applying it sends the constant-output commands, which switch the row.
struct RoutingRow {
  Kor::VCOInput input = Kor::VCOInput::A;
  Kor::VCOTracking mode = Kor::VCOTracking::TRACK;
  std::optional<double> constant;
  bool operator==(const RoutingRow&) const = default;
};

struct Bypass {
  bool amplitude = false;  // the amplitude compensation is bypassed
  bool phase = false;      // the phase compensation is bypassed
  bool operator==(const Bypass&) const = default;
};

// A filter that is off carries no parameters: switching it off sends the library's defaults.
struct CicFilter {
  bool enabled = false;
  std::uint32_t length = 0;
  bool operator==(const CicFilter&) const = default;
};

struct IirFilter {
  bool enabled = false;
  double cutoff_khz = 0.0;
  std::uint32_t stages = 0;
  bool operator==(const IirFilter&) const = default;
};

struct Settings {
  std::array<std::optional<Range>, kChannels> frequency_range;  // MHz
  std::array<std::optional<Range>, kChannels> amplitude_range;  // percent
  std::array<std::optional<RoutingRow>, kOutputs> routing;
  std::array<std::optional<Kor::VCOMute>, kChannels> rf_mute;
  std::optional<Bypass> compensation_bypass;
  std::optional<bool> amplifier;
  std::optional<double> dds_power;                      // percent
  std::array<std::optional<double>, kChannels> wipers;  // percent; wiper 1 drives channel 1
  // The panel keeps the two wipers equal; sends nothing by itself.
  std::optional<bool> sync_wipers;
  std::optional<CicFilter> cic_filter;
  std::optional<IirFilter> iir_filter;
  std::optional<Kor::VCOGain> digital_gain;
  bool operator==(const Settings&) const = default;
};

// Where a setup was saved from; shown, never checked or applied.
struct DeviceInfo {
  std::string model;
  std::string port;
  std::string firmware;
  bool operator==(const DeviceInfo&) const = default;
};

struct Setup {
  std::optional<DeviceInfo> device;
  // The table file loaded on the Compensation tab, by path.
  std::optional<std::string> compensation_table;
  Settings settings;
  bool operator==(const Setup&) const = default;
};

// The indices of the channels an RFChannel stands for: both for all channels, none for a channel
// the Orta does not have.
std::vector<std::size_t> ChannelIndices(const Kor::RFChannel& channel);

// The slider position of a drive level (a whole number of tenths of a percent) and back.
int DriveSteps(double percent);
double DrivePercent(int steps);

}  // namespace orta::setups

// The settings a simulated device holds, as plain records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "korlib/types.h"

namespace Kor::Sim::detail {

inline constexpr std::size_t kMaxChannels = 2;
inline constexpr std::size_t kOutputs = 4;

struct ChannelState {
  double freq_lower = 10.0;
  double freq_upper = 400.0;
  double amp_lower = 0.0;
  double amp_upper = 100.0;
  double constant_freq = 100.0;
  double constant_amp = 50.0;
  VCOMute mute = VCOMute::UNMUTE;

  bool operator==(const ChannelState&) const = default;
};

// Everything that VCO commands set; also what SaveStartupState keeps. Routing and tracking are
// indexed by VCOOutput.
struct VcoState {
  std::array<ChannelState, kMaxChannels> channels{};
  std::array<VCOInput, kOutputs> route{VCOInput::A, VCOInput::B, VCOInput::A, VCOInput::B};
  std::array<VCOTracking, kOutputs> tracking{VCOTracking::TRACK, VCOTracking::TRACK,
                                             VCOTracking::TRACK, VCOTracking::TRACK};
  VCOGain gain = VCOGain::X1;
  bool cic_enabled = false;
  std::int64_t cic_length = 6;
  bool iir_enabled = false;
  double iir_cutoff_khz = 10.0;
  std::int64_t iir_stages = 3;

  bool operator==(const VcoState&) const = default;
};

// What StoreStartupConfig keeps and the device applies at power-on.
struct StartupRecord {
  double dds_power = 50.0;
  double amplitude_ch1 = 100.0;
  double amplitude_ch2 = 100.0;
  AmplitudeControl amplitude_source = AmplitudeControl::INDEPENDENT;
  bool rf_gate = false;
  Compensation amplitude_compensation = Compensation::ACTIVE;
  Compensation phase_compensation = Compensation::ACTIVE;
  bool phase_resync_on_startup = true;

  bool operator==(const StartupRecord&) const = default;
};

struct SignalState {
  double dds_power = 50.0;
  std::array<double, kMaxChannels> wipers{100.0, 100.0};
  AmplitudeControl amplitude_source = AmplitudeControl::INDEPENDENT;
  Compensation amplitude_compensation = Compensation::ACTIVE;
  Compensation phase_compensation = Compensation::ACTIVE;
  bool amplifier = false;
  int phase_resyncs = 0;
  // Whether the last power-up resynchronised the phases, as its startup configuration asked.
  bool power_on_resync = false;
};

}  // namespace Kor::Sim::detail

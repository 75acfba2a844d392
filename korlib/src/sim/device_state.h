// The settings a simulated device holds, as plain records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace Kor::Sim::detail {

struct ChannelState {
  double freq_lower = 10.0;
  double freq_upper = 400.0;
  double amp_lower = 0.0;
  double amp_upper = 100.0;
  double constant_freq = 100.0;
  double constant_amp = 50.0;
  std::string mute = "UNMUTE";

  bool operator==(const ChannelState&) const = default;
};

// Everything that VCO commands set; also what SaveStartupState keeps.
struct VcoState {
  std::array<ChannelState, 2> channels{};
  std::map<std::string, std::string> route{{"CH1_FREQUENCY", "A"},
                                           {"CH1_AMPLITUDE", "B"},
                                           {"CH2_FREQUENCY", "A"},
                                           {"CH2_AMPLITUDE", "B"}};
  std::map<std::string, std::string> tracking{{"CH1_FREQUENCY", "TRACK"},
                                              {"CH1_AMPLITUDE", "TRACK"},
                                              {"CH2_FREQUENCY", "TRACK"},
                                              {"CH2_AMPLITUDE", "TRACK"}};
  std::string gain = "X1";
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
  std::string amplitude_source = "INDEPENDENT";
  bool rf_gate = false;
  std::string amplitude_compensation = "ACTIVE";
  std::string phase_compensation = "ACTIVE";
  bool phase_resync_on_startup = true;

  bool operator==(const StartupRecord&) const = default;
};

struct SignalState {
  double dds_power = 50.0;
  std::array<double, 2> wipers{100.0, 100.0};
  std::string amplitude_source = "INDEPENDENT";
  std::string amplitude_compensation = "ACTIVE";
  std::string phase_compensation = "ACTIVE";
  bool amplifier = false;
  int phase_resyncs = 0;
};

}  // namespace Kor::Sim::detail

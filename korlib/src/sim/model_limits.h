// What each simulated model accepts: its channels and the ranges of its settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kor::Sim::detail {

struct ModelLimits {
  std::string model;
  std::string description;  // the controller's, when the system names none
  int channels = 2;
  double min_frequency_mhz = 1.0;
  double max_frequency_mhz = 500.0;
  std::int64_t min_cic_length = 1;
  std::int64_t max_cic_length = 10;
  double min_iir_cutoff_khz = 0.1;
  double max_iir_cutoff_khz = 500.0;
  std::int64_t min_iir_stages = 1;
  std::int64_t max_iir_stages = 8;
};

// The limits of a known model; nullptr for an unknown one.
const ModelLimits* LimitsOf(const std::string& model);
// "Orta or Keth", for failure texts.
std::string KnownModels();

}  // namespace Kor::Sim::detail

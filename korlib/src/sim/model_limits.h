// What each simulated model accepts: its channels and the ranges of its settings.
#pragma once

#include <string>

#include "korlib/operations.h"

namespace Kor::Sim::detail {

// The Orta's ranges unless a model says otherwise.
struct ModelLimits {
  std::string model;
  std::string description;  // the controller's, when the system names none
  int channels = 2;
  Range frequency_mhz = limits::kFrequencyMHz;
  Range cic_length = limits::kCicLength;
  Range iir_cutoff_khz = limits::kIirCutoffKHz;
  Range iir_stages = limits::kIirStages;
};

// The limits of a known model; nullptr for an unknown one.
const ModelLimits* LimitsOf(const std::string& model);
// "Orta or Keth", for failure texts.
std::string KnownModels();

}  // namespace Kor::Sim::detail

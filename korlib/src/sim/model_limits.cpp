// The simulated models and their limits.
#include "sim/model_limits.h"

#include <array>

namespace Kor::Sim::detail {

namespace {

const std::array<ModelLimits, 2>& Models() {
  // Allocated once and never deleted, so pointers handed out by LimitsOf stay valid even while
  // other static objects are destroyed at exit.
  static const auto* const models = new std::array<ModelLimits, 2>{{
      {.model = "Orta",
       .description = "Orta dual-channel VCO RF synthesiser (simulated)",
       .channels = 2},
      {.model = "Keth",
       .description = "Keth single-channel RF synthesiser (simulated)",
       .channels = 1,
       .frequency_mhz = {5.0, 250.0}},
  }};
  return *models;
}

}  // namespace

// The name must match exactly, including case. The result points into the shared table, so callers
// must not delete it.
const ModelLimits* LimitsOf(const std::string& model) {
  for (const auto& limits : Models()) {
    if (limits.model == model) return &limits;
  }
  return nullptr;
}

std::string KnownModels() {
  std::string text;
  const auto& models = Models();
  for (std::size_t i = 0; i < models.size(); ++i) {
    // The last name gets " or ", earlier ones a comma: three models would read "A, B or C".
    if (i > 0) text += i + 1 == models.size() ? " or " : ", ";
    text += models[i].model;
  }
  return text;
}

}  // namespace Kor::Sim::detail

// The program's view of the chosen device: a connected system or trial mode.
#pragma once

#include <korlib/connection.h>

#include <variant>

namespace orta {

// The value that stands for "no device, trial mode".
struct TrialMode {
  bool operator==(const TrialMode&) const = default;
};
inline constexpr TrialMode trial_mode{};

// What a control that needs a device says in trial mode.
inline constexpr char kTrialModeNoDevice[] = "Trial mode: no device connected";

// What the device dialog hands to start-up when the operator made a choice.
using DeviceHandle = std::variant<Kor::KORSystem, TrialMode>;

inline bool is_trial_mode(const DeviceHandle& handle) {
  return std::holds_alternative<TrialMode>(handle);
}

// The connected system, or nullptr in trial mode.
inline Kor::KORSystem system_of(const DeviceHandle& handle) {
  const auto* system = std::get_if<Kor::KORSystem>(&handle);
  return system ? *system : nullptr;
}

}  // namespace orta

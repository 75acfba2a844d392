// The keys of an analogue input reading (AnalogDataStr): each input's voltage and its processed
// value, as VCO::GetVoltageInputDataStr names them.
#pragma once

#include <array>

namespace Kor {

inline constexpr char kVoltageInputChA[] = "Voltage Input Ch A";
inline constexpr char kVoltageInputChB[] = "Voltage Input Ch B";
inline constexpr char kProcessedValueChA[] = "Processed Value Ch A";
inline constexpr char kProcessedValueChB[] = "Processed Value Ch B";

// All four, in the order a reading is shown.
inline constexpr std::array<const char*, 4> kAnalogDataKeys{kVoltageInputChA, kVoltageInputChB,
                                                            kProcessedValueChA, kProcessedValueChB};

}  // namespace Kor

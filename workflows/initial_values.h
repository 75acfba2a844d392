// What the Control and Advanced tabs show when the window opens. The panels set these before they
// connect their controls, so nothing of it is sent; front ends that keep what was sent (the Tango
// server, setups) take a setting's initial value for as long as nothing else has been sent.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <korlib/operations.h>
#include <korlib/types.h>

namespace orta::initial {

// The RF drive sliders count tenths of a percent: position 500 is 50.0 %.
inline constexpr int kSliderStepsPerPercent = 10;
inline constexpr int kSliderMax =
    static_cast<int>(Kor::limits::kPercent.high) * kSliderStepsPerPercent;
inline constexpr int kDdsSlider = 500;
inline constexpr int kWiperSlider = kSliderMax;
inline constexpr bool kAmplifierOn = false;
inline constexpr bool kWipersSynchronised = false;

// The percentage a slider position stands for.
constexpr Kor::Percent slider_percent(int position) {
  return Kor::Percent(position / static_cast<double>(kSliderStepsPerPercent));
}

// The compensation bypass toggles.
inline constexpr bool kAmplitudeBypassed = false;
inline constexpr bool kPhaseBypassed = false;

// The channel selector of the range and constant-output panels.
inline constexpr std::string_view kChannelChoice = "Both";

// The routing panel's input selector offers these inputs, by index.
inline constexpr std::array<Kor::VCOInput, 2> kRoutingInputs{Kor::VCOInput::A, Kor::VCOInput::B};

// One row of the routing panel: its label, its output and the index of its initial input.
struct OutputRow {
  std::string_view label;
  Kor::VCOOutput output;
  int default_input = 0;
};

// The routing panel's rows, in their order.
inline constexpr std::array<OutputRow, 4> kOutputRows{{
    {"CH1 Frequency", Kor::VCOOutput::CH1_FREQUENCY, 0},
    {"CH1 Level", Kor::VCOOutput::CH1_AMPLITUDE, 1},
    {"CH2 Frequency", Kor::VCOOutput::CH2_FREQUENCY, 0},
    {"CH2 Level", Kor::VCOOutput::CH2_AMPLITUDE, 1},
}};

inline constexpr Kor::VCOTracking kTrackingMode = Kor::VCOTracking::TRACK;
inline constexpr Kor::VCOMute kMute = Kor::VCOMute::UNMUTE;

// The filter fields. The CIC length and the stage count differ from the library's own defaults
// (6 and 3), which "Disable" sends.
inline constexpr std::uint32_t kCicLength = 8;
inline constexpr double kIirCutoffKHz = 10.0;
inline constexpr std::uint32_t kIirStages = 2;

inline constexpr Kor::VCOGain kGain = Kor::VCOGain::X1;

// The Compensation tab's stored name.
inline constexpr std::string_view kStoreName = "LUT1";

}  // namespace orta::initial

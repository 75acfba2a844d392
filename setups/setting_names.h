// The names and choices of the settings as a setup writes them, shared by its reader, writer and
// the sending order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <korlib/types.h>

#include "setups/setup.h"

namespace orta::setups {

// The choices the panels offer, in the order of their controls.
inline constexpr std::array<Kor::VCOInput, 2> kRoutingInputs{Kor::VCOInput::A, Kor::VCOInput::B};
inline constexpr std::array<Kor::VCOTracking, 4> kTrackingModes{
    Kor::VCOTracking::TRACK, Kor::VCOTracking::HOLD, Kor::VCOTracking::PIN_CONTROLLED,
    Kor::VCOTracking::CONSTANT};
inline constexpr std::array<Kor::VCOMute, 3> kMuteValues{Kor::VCOMute::UNMUTE, Kor::VCOMute::MUTE,
                                                         Kor::VCOMute::PIN_CONTROLLED};
inline constexpr std::array<Kor::VCOGain, 4> kGains{Kor::VCOGain::X1, Kor::VCOGain::X2,
                                                    Kor::VCOGain::X4, Kor::VCOGain::X8};

// "ch1", "ch2" for the index 0, 1.
inline std::string_view ChannelKey(std::size_t channel) { return channel == 0 ? "ch1" : "ch2"; }
// The library's name of the output with this index ("CH1_FREQUENCY").
inline std::string_view OutputKey(std::size_t output) {
  return Kor::ToString(static_cast<Kor::VCOOutput>(output));
}
inline bool IsFrequencyRow(Kor::VCOOutput output) {
  return output == Kor::VCOOutput::CH1_FREQUENCY || output == Kor::VCOOutput::CH2_FREQUENCY;
}
// The channel, 1 or 2, of a routing row.
inline int ChannelOf(Kor::VCOOutput output) {
  return output == Kor::VCOOutput::CH1_FREQUENCY || output == Kor::VCOOutput::CH1_AMPLITUDE ? 1 : 2;
}

}  // namespace orta::setups

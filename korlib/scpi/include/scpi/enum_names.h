// One name table per enumeration of the library. Printing, parsing and the lists of accepted
// values in failure texts all come from these tables, so a new enumerator is added in one place.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korlib/types.h"

namespace Kor::detail {

template <typename E>
struct EnumNames;

#define KOR_ENUM_NAMES(E, WHAT, ...)                                                       \
  template <>                                                                              \
  struct EnumNames<E> {                                                                    \
    static constexpr std::string_view what = WHAT;                                         \
    static constexpr auto table = std::to_array<std::pair<E, const char*>>({__VA_ARGS__}); \
  };

KOR_ENUM_NAMES(VCOInput, "VCO input", {VCOInput::A, "A"}, {VCOInput::B, "B"},
               {VCOInput::Both, "Both"})
KOR_ENUM_NAMES(VCOOutput, "VCO output", {VCOOutput::CH1_FREQUENCY, "CH1_FREQUENCY"},
               {VCOOutput::CH1_AMPLITUDE, "CH1_AMPLITUDE"},
               {VCOOutput::CH2_FREQUENCY, "CH2_FREQUENCY"},
               {VCOOutput::CH2_AMPLITUDE, "CH2_AMPLITUDE"})
KOR_ENUM_NAMES(VCOGain, "digital gain", {VCOGain::X1, "X1"}, {VCOGain::X2, "X2"},
               {VCOGain::X4, "X4"}, {VCOGain::X8, "X8"})
KOR_ENUM_NAMES(VCOTracking, "tracking mode", {VCOTracking::TRACK, "TRACK"},
               {VCOTracking::HOLD, "HOLD"}, {VCOTracking::PIN_CONTROLLED, "PIN_CONTROLLED"},
               {VCOTracking::CONSTANT, "CONSTANT"})
KOR_ENUM_NAMES(VCOMute, "mute mode", {VCOMute::UNMUTE, "UNMUTE"}, {VCOMute::MUTE, "MUTE"},
               {VCOMute::PIN_CONTROLLED, "PIN_CONTROLLED"})
KOR_ENUM_NAMES(AmplitudeControl, "amplitude control source", {AmplitudeControl::WIPER_1, "WIPER_1"},
               {AmplitudeControl::WIPER_2, "WIPER_2"},
               {AmplitudeControl::INDEPENDENT, "INDEPENDENT"})
KOR_ENUM_NAMES(Compensation, "compensation setting", {Compensation::ACTIVE, "ACTIVE"},
               {Compensation::BYPASS, "BYPASS"})
KOR_ENUM_NAMES(FileDefault, "file default", {FileDefault::DEFAULT, "DEFAULT"},
               {FileDefault::NON_DEFAULT, "NON_DEFAULT"})
KOR_ENUM_NAMES(VCOEvents, "VCO event", {VCOEvents::VCO_UPDATE_AVAILABLE, "VCO_UPDATE_AVAILABLE"},
               {VCOEvents::VCO_READ_FAILED, "VCO_READ_FAILED"})
KOR_ENUM_NAMES(CompensationEvents, "compensation event",
               {CompensationEvents::DOWNLOAD_FINISHED, "DOWNLOAD_FINISHED"},
               {CompensationEvents::DOWNLOAD_ERROR, "DOWNLOAD_ERROR"},
               {CompensationEvents::VERIFY_SUCCESS, "VERIFY_SUCCESS"},
               {CompensationEvents::VERIFY_FAIL, "VERIFY_FAIL"})

#undef KOR_ENUM_NAMES

// "?" for a value outside the table (a cast from a bad integer).
template <typename E>
const char* NameOf(E value) {
  for (const auto& [candidate, name] : EnumNames<E>::table) {
    if (candidate == value) return name;
  }
  return "?";
}

template <typename E>
std::optional<E> ParseName(std::string_view text) {
  for (const auto& [value, name] : EnumNames<E>::table) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// "X1, X2, X4, X8": the accepted names, for failure texts.
template <typename E>
std::string NameList() {
  std::string list;
  for (const auto& entry : EnumNames<E>::table) {
    if (!list.empty()) list += ", ";
    list += entry.second;
  }
  return list;
}

// The name of an event id of either family, or nullptr for an unknown id.
inline const char* EventName(int message) {
  for (const auto& [value, name] : EnumNames<VCOEvents>::table) {
    if (MessageId(value) == message) return name;
  }
  for (const auto& [value, name] : EnumNames<CompensationEvents>::table) {
    if (MessageId(value) == message) return name;
  }
  return nullptr;
}

}  // namespace Kor::detail

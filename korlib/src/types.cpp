// Texts of the enumerators and of versions.
#include "korlib/types.h"

namespace Kor {

const char* ToString(VCOInput value) {
  switch (value) {
    case VCOInput::A:
      return "A";
    case VCOInput::B:
      return "B";
    case VCOInput::Both:
      return "Both";
  }
  return "?";
}

const char* ToString(VCOOutput value) {
  switch (value) {
    case VCOOutput::CH1_FREQUENCY:
      return "CH1_FREQUENCY";
    case VCOOutput::CH1_AMPLITUDE:
      return "CH1_AMPLITUDE";
    case VCOOutput::CH2_FREQUENCY:
      return "CH2_FREQUENCY";
    case VCOOutput::CH2_AMPLITUDE:
      return "CH2_AMPLITUDE";
  }
  return "?";
}

const char* ToString(VCOGain value) {
  switch (value) {
    case VCOGain::X1:
      return "X1";
    case VCOGain::X2:
      return "X2";
    case VCOGain::X4:
      return "X4";
    case VCOGain::X8:
      return "X8";
  }
  return "?";
}

const char* ToString(VCOTracking value) {
  switch (value) {
    case VCOTracking::TRACK:
      return "TRACK";
    case VCOTracking::HOLD:
      return "HOLD";
    case VCOTracking::PIN_CONTROLLED:
      return "PIN_CONTROLLED";
    case VCOTracking::CONSTANT:
      return "CONSTANT";
  }
  return "?";
}

const char* ToString(VCOMute value) {
  switch (value) {
    case VCOMute::UNMUTE:
      return "UNMUTE";
    case VCOMute::MUTE:
      return "MUTE";
    case VCOMute::PIN_CONTROLLED:
      return "PIN_CONTROLLED";
  }
  return "?";
}

const char* ToString(AmplitudeControl value) {
  switch (value) {
    case AmplitudeControl::WIPER_1:
      return "WIPER_1";
    case AmplitudeControl::WIPER_2:
      return "WIPER_2";
    case AmplitudeControl::INDEPENDENT:
      return "INDEPENDENT";
  }
  return "?";
}

const char* ToString(Compensation value) {
  switch (value) {
    case Compensation::ACTIVE:
      return "ACTIVE";
    case Compensation::BYPASS:
      return "BYPASS";
  }
  return "?";
}

const char* ToString(FileDefault value) {
  switch (value) {
    case FileDefault::DEFAULT:
      return "DEFAULT";
    case FileDefault::NON_DEFAULT:
      return "NON_DEFAULT";
  }
  return "?";
}

std::string FWVersion::ToString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::ostream& operator<<(std::ostream& out, const FWVersion& version) {
  return out << version.ToString();
}

}  // namespace Kor

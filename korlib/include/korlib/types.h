// Value types, enumerations and the error type shared by every part of the library.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Kor {

// Every failure of the library is reported with this exception; what() is the operator's text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The device gave no answer before the command's deadline; the connection may still be good.
class DeadlineExceeded : public Error {
 public:
  using Error::Error;
};

// The connection to the system broke during the command; the system counts as disconnected.
class ConnectionLost : public Error {
 public:
  using Error::Error;
};

namespace detail {
template <typename Tag>
class Quantity {
 public:
  constexpr Quantity() noexcept = default;
  constexpr explicit Quantity(double value) noexcept : _value(value) {}
  constexpr double Value() const noexcept { return _value; }
  constexpr operator double() const noexcept { return _value; }
  constexpr auto operator<=>(const Quantity&) const noexcept = default;

 private:
  double _value = 0.0;
};
struct MHzTag {};
struct PercentTag {};
struct DegreesTag {};
}  // namespace detail

using MHz = detail::Quantity<detail::MHzTag>;
using Percent = detail::Quantity<detail::PercentTag>;
using Degrees = detail::Quantity<detail::DegreesTag>;

// One RF output channel, numbered from 1, or all channels at once.
class RFChannel {
 public:
  constexpr RFChannel() noexcept = default;
  constexpr explicit RFChannel(int number) noexcept : _number(number) {}
  constexpr bool IsAll() const noexcept { return _number == kAll; }
  // The channel number; 0 when the value stands for all channels.
  constexpr int Number() const noexcept { return _number; }
  constexpr bool operator==(const RFChannel&) const noexcept = default;

 private:
  static constexpr int kAll = 0;
  int _number = kAll;
};

enum class VCOInput { A, B, Both };
enum class VCOOutput { CH1_FREQUENCY, CH1_AMPLITUDE, CH2_FREQUENCY, CH2_AMPLITUDE };
enum class VCOGain { X1, X2, X4, X8 };
enum class VCOTracking { TRACK, HOLD, PIN_CONTROLLED, CONSTANT };
enum class VCOMute { UNMUTE, MUTE, PIN_CONTROLLED };
enum class AmplitudeControl { WIPER_1, WIPER_2, INDEPENDENT };
enum class Compensation { ACTIVE, BYPASS };
enum class FileDefault { DEFAULT, NON_DEFAULT };

// Event ids. The two families use distinct integer ranges so that one handler can tell them apart.
enum class VCOEvents : int { VCO_UPDATE_AVAILABLE = 0x0100, VCO_READ_FAILED = 0x0101 };
enum class CompensationEvents : int {
  DOWNLOAD_FINISHED = 0x0200,
  DOWNLOAD_ERROR = 0x0201,
  VERIFY_SUCCESS = 0x0202,
  VERIFY_FAIL = 0x0203,
};

// The integer `message` that an event handler receives for an event id.
constexpr int MessageId(VCOEvents id) noexcept { return static_cast<int>(id); }
constexpr int MessageId(CompensationEvents id) noexcept { return static_cast<int>(id); }

// Names of the enumerators, as the library writes them in texts ("CH1_FREQUENCY").
const char* ToString(VCOInput value);
const char* ToString(VCOOutput value);
const char* ToString(VCOGain value);
const char* ToString(VCOTracking value);
const char* ToString(VCOMute value);
const char* ToString(AmplitudeControl value);
const char* ToString(Compensation value);
const char* ToString(FileDefault value);

// A firmware or library version; printable as "major.minor.revision".
struct FWVersion {
  int major = 0;
  int minor = 0;
  int revision = 0;

  std::string ToString() const;
  auto operator<=>(const FWVersion&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FWVersion& version);

// Analogue input readings by name ("Voltage Input Ch A", ...).
using AnalogDataStr = std::map<std::string, Percent>;

}  // namespace Kor

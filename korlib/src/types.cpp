// Texts of the enumerators and of versions.
#include "korlib/types.h"

#include "scpi/enum_names.h"

namespace Kor {

// These overloads all look the name up through NameOf. The command wrappers send these texts as
// arguments, so changing a name changes the command as well as what is displayed.
const char* ToString(VCOInput value) { return detail::NameOf(value); }
const char* ToString(VCOOutput value) { return detail::NameOf(value); }
const char* ToString(VCOGain value) { return detail::NameOf(value); }
const char* ToString(VCOTracking value) { return detail::NameOf(value); }
const char* ToString(VCOMute value) { return detail::NameOf(value); }
const char* ToString(AmplitudeControl value) { return detail::NameOf(value); }
const char* ToString(Compensation value) { return detail::NameOf(value); }
const char* ToString(FileDefault value) { return detail::NameOf(value); }

// Writes the three numbers without padding, as in "1.2.3".
std::string FWVersion::ToString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

// Inserts one finished string, so a field width set on the stream applies to the whole version.
std::ostream& operator<<(std::ostream& out, const FWVersion& version) {
  return out << version.ToString();
}

}  // namespace Kor

// The library's own version.
#include "korlib/version.h"

namespace Kor {

std::string LibVersion::GetVersion() { return KORLIB_VERSION; }

}  // namespace Kor

// The version of this library.
#pragma once

#include <string>

namespace Kor {

class LibVersion {
 public:
  // Printable version text, "major.minor.revision".
  static std::string GetVersion();
};

}  // namespace Kor

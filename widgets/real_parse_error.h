// The failure of reading a real number from an entry field; error_box tells it apart by its type.
#pragma once

#include <stdexcept>

namespace orta {

class RealParseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace orta

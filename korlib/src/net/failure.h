// A failure of the library carried from one thread to another as a value.
#pragma once

#include <string>

namespace Kor::Net::detail {

// The library's exception of this kind and text is made, thrown and destroyed in the thread that
// reports it: an exception object that crossed threads (in a std::exception_ptr) would be
// destroyed by whichever thread let go of it last, and its reference count lives where a thread
// checker cannot see it.
struct Failure {
  enum class Kind { Error, DeadlineExceeded, ConnectionLost };

  Kind kind = Kind::Error;
  std::string text;

  // The failure that the exception being handled stands for; call it inside a catch block.
  static Failure OfCurrentException();
  [[noreturn]] void Throw() const;
};

}  // namespace Kor::Net::detail

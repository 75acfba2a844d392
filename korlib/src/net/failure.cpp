// Failures to values and back.
#include "net/failure.h"

#include <exception>

#include "korlib/types.h"

namespace Kor::Net::detail {

Failure Failure::OfCurrentException() {
  try {
    // Rethrows the exception in flight so that the handlers below can sort it by type; with none
    // in flight, a bare throw ends the process through std::terminate.
    throw;
  } catch (const DeadlineExceeded& error) {
    return {Kind::DeadlineExceeded, error.what()};
  } catch (const ConnectionLost& error) {
    return {Kind::ConnectionLost, error.what()};
  } catch (const std::exception& error) {
    return {Kind::Error, error.what()};
  } catch (...) {
    return {Kind::Error, "An unknown failure in the network module"};
  }
}

void Failure::Throw() const {
  switch (kind) {
    case Kind::DeadlineExceeded:
      throw DeadlineExceeded(text);
    case Kind::ConnectionLost:
      throw ConnectionLost(text);
    case Kind::Error:
      break;
  }
  // Kind::Error breaks out of the switch to here, so every path throws, as [[noreturn]] demands.
  throw Error(text);
}

}  // namespace Kor::Net::detail

// How a workflow fails: the text the operator is shown, with the library operation it came from
// so that a front end that reports operations (the Tango server) can name it.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <korlib/types.h>

namespace orta {

class StepFailure : public std::runtime_error {
 public:
  // `operation` is empty for a failure of the workflow's own checks.
  StepFailure(std::string operation, const std::string& text, bool connection_lost = false)
      : std::runtime_error(text), _operation(std::move(operation)), _lost(connection_lost) {}
  const std::string& operation() const noexcept { return _operation; }
  // The library said the connection to the system broke.
  bool connection_lost() const noexcept { return _lost; }

 private:
  std::string _operation;
  bool _lost;
};

// Runs one library call that answers true or false: its failure becomes a StepFailure named after
// the operation, with the library's text, and a false answer one with "<operation> returned
// False" and `false_suffix` after it.
template <typename Call>
void library_call(const std::string& operation, Call&& call, const std::string& false_suffix = {}) {
  bool ok = false;
  try {
    ok = std::forward<Call>(call)();
  } catch (const Kor::ConnectionLost& failure) {
    throw StepFailure(operation, failure.what(), true);
  } catch (const std::exception& failure) {
    throw StepFailure(operation, failure.what());
  }
  if (!ok) {
    throw StepFailure(operation, operation + " returned False" + false_suffix);
  }
}

// Runs one library call whose answer is a value; its failure becomes a StepFailure as above.
template <typename Call>
auto library_value(const std::string& operation, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const Kor::ConnectionLost& failure) {
    throw StepFailure(operation, failure.what(), true);
  } catch (const std::exception& failure) {
    throw StepFailure(operation, failure.what());
  }
}

}  // namespace orta

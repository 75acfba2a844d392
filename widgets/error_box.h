// The failure box of the program's tabs, and the skeleton of a handler that works on a device
// object and shows its failure in it.
#pragma once

#include <QString>

#include <exception>

namespace orta {

// Shows one modal critical box without a parent and returns when the operator has closed it.
// A real-number parse failure (RealParseError) gives "Invalid Input" with a fixed request;
// every other failure gives "Error" with the failure's own description.
void error_box(const std::exception& failure);
// A text of the caller's own, such as a fixed prefix and a failure's description: always "Error".
void error_box(const QString& message);
// The same box with `details` under its "Show Details..." button (none when they are empty).
void error_box(const QString& message, const QString& details);

// Runs a handler's `steps` on a device object: nothing at all without one (trial mode gives the
// panels null objects), and a failure shown in error_box, after `prefix` when there is one (then
// always "Error"). Returns false when the steps failed.
template <typename Device, typename Steps>
bool on_device(Device* device, Steps&& steps, const QString& prefix = {}) {
  if (device == nullptr) {
    return true;
  }
  try {
    steps();
    return true;
  } catch (const std::exception& failure) {
    if (prefix.isEmpty()) {
      error_box(failure);
    } else {
      error_box(prefix + QString::fromUtf8(failure.what()));
    }
    return false;
  }
}

}  // namespace orta

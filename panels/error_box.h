// The shared failure box of the signal control panels.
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

}  // namespace orta

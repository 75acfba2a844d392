// What kor-scan prints of the system it selected: its port, model and firmware, one line each.
#pragma once

#include <ostream>

#include <korlib/connection.h>

namespace orta {

// Each line is written once its value is at hand: a failure to read one (it reaches the caller)
// leaves the lines before it whole and no half line behind.
void print_system_details(std::ostream& out, const Kor::KORSystem& system);

}  // namespace orta

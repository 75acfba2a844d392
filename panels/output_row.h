// One row of the routing panel: a VCO output with its label and default input.
#pragma once

#include <QString>

#include <korlib/types.h>

namespace orta {

struct OutputRow {
  QString label;
  Kor::VCOOutput output;
  // Index into the input choices: 0 is Input A, 1 Input B.
  int default_input = 0;
};

}  // namespace orta

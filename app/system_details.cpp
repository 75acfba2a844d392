// The selected system's details, read one value at a time.
#include "app/system_details.h"

#include <string>

#include <korlib/types.h>
#include <korlib/version.h>

namespace orta {

void print_system_details(std::ostream& out, const Kor::KORSystem& system) {
  const auto line = [&](const char* label, const auto& value) { out << label << value << '\n'; };
  line("Port: ", system->ConnPort());
  line("Model: ", system->Synth().Model());
  line("Controller firmware: ", system->Ctlr().GetVersion());
  line("Synthesiser firmware: ", system->Synth().GetVersion());
  out.flush();
}

}  // namespace orta

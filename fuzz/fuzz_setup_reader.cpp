// Fuzzes the setup reader: any bytes give a setup or a refusal with a text, never a crash or
// another exception; a setup that is read writes back to a document that reads as the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setups/setup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orta::setups::Setup setup;
  try {
    setup = orta::setups::ParseSetup(text);
  } catch (const orta::setups::SetupError& refused) {
    if (std::string_view(refused.what()).empty()) std::abort();
    return 0;
  }
  if (!(orta::setups::ParseSetup(orta::setups::SetupText(setup)) == setup)) std::abort();
  return 0;
}

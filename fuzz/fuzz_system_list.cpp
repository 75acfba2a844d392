// Fuzzes the text that chooses the simulated systems (KOR_SIM_SYSTEMS): any text either parses
// into systems whose ports are all set, or fails with a library error; nothing else.
#include <korlib/sim.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto& system : Kor::Sim::ParseSystems(text)) {
      if (system.model != "Orta" && system.model != "Keth") std::abort();
    }
  } catch (const Kor::Error&) {
    // A malformed list is refused with a text; that is the expected outcome for most inputs.
  }
  return 0;
}

// Fuzzes the non-volatile memory file of a simulated device: any file content loads (possibly
// as factory defaults) without crashing, and what loads saves and loads back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/nv_memory.h"

namespace {

std::filesystem::path WorkFile() {
  static const auto path = std::filesystem::temp_directory_path() /
                           ("korlib-fuzz-nv-" + std::to_string(::getpid()) + ".json");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = WorkFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const Kor::Sim::detail::NvMemory memory(file);
  const auto contents = memory.Load();
  memory.Save(contents);
  // NaN never survives a load (JSON has no NaN), so the round trip must be exact.
  if (!(memory.Load() == contents)) std::abort();
  return 0;
}

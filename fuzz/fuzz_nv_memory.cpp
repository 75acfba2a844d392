// Fuzzes the non-volatile memory file of a simulated device: any file content loads (possibly
// as factory defaults) without crashing, and what loads saves and loads back unchanged. Works in
// a private temporary directory that is removed at exit.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/nv_memory.h"

namespace {

std::filesystem::path g_directory;

void RemoveDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(g_directory, ignored);
}

const std::filesystem::path& WorkFile() {
  static const auto file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "korlib-fuzz-nv-XXXXXX");
    if (!::mkdtemp(pattern.data())) std::abort();
    g_directory = pattern;
    std::atexit(RemoveDirectory);
    return g_directory / "Orta-SIM0.json";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& file = WorkFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Kor::Sim::detail::NvMemory memory(file, "SIM0");
  memory.flush_to_disk = false;
  std::vector<std::string> problems;
  const auto contents = memory.Load(problems);
  try {
    memory.Save(contents);
  } catch (const Kor::Error&) {
    // Refused with a text, for example when the saved form would not fit the memory.
    return 0;
  }
  problems.clear();
  if (!(memory.Load(problems) == contents) || !problems.empty()) std::abort();
  return 0;
}

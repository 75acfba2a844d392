// Fuzzes the non-volatile memory file of a simulated device: any file content loads (possibly
// as factory defaults) without crashing, and what loads saves and loads back unchanged. Works in
// a private temporary directory that is removed at exit.
//
// Run with KOR_FUZZ_NV_SEEDS=<folder> it writes the seeds of the memory's capacity edge there
// instead, prints the capacity in bytes (fuzz/run.sh takes its input limit from it) and ends:
// the capacity is written once, in the library.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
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

void WriteFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) std::abort();
}

std::string ReadBack(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A memory whose saved form is exactly `bytes` long: one big table and two whose names take up
// the rest (names are at most 64 bytes, so two of them cover any rest below a point's size).
std::string MemoryOfSize(std::size_t bytes) {
  using Kor::Sim::detail::NvContents;
  const auto& file = WorkFile();
  Kor::Sim::detail::NvMemory memory(file, "SIM0");
  memory.flush_to_disk = false;
  const auto saved_size = [&](std::size_t points, std::size_t name_a, std::size_t name_b) {
    NvContents contents;
    contents.tables["EDGE"].points.assign(points, {100.0, 1.0, 0.5});
    contents.tables[std::string(name_a, 'a')].points.assign(1, {100.0, 1.0, 0.5});
    contents.tables[std::string(name_b, 'b')].points.assign(1, {100.0, 1.0, 0.5});
    try {
      memory.Save(contents);
    } catch (const Kor::Error&) {
      return std::numeric_limits<std::size_t>::max();  // beyond the capacity
    }
    return ReadBack(file).size();
  };
  const std::size_t one = saved_size(1, 1, 1);
  const std::size_t per_point = saved_size(2, 1, 1) - one;
  std::size_t points = 1 + (bytes - one) / per_point;
  std::size_t size = saved_size(points, 1, 1);
  while (size > bytes) size = saved_size(--points, 1, 1);
  for (std::size_t more = saved_size(points + 1, 1, 1); more <= bytes;
       more = saved_size(points + 1, 1, 1)) {
    ++points;
    size = more;
  }
  const std::size_t rest = bytes - size;
  const std::size_t name_a = 1 + std::min<std::size_t>(rest, 63);
  const std::size_t name_b = 1 + (rest - (name_a - 1));
  if (saved_size(points, name_a, name_b) != bytes) std::abort();
  return ReadBack(file);
}

void WriteCapacitySeeds(const std::filesystem::path& folder) {
  using Kor::Sim::detail::kNvCapacityBytes;
  std::filesystem::create_directories(folder);
  // A full memory, which saves again, and the same with one byte more, which no longer loads.
  const auto full = MemoryOfSize(kNvCapacityBytes);
  WriteFile(folder / "full_memory.json", full);
  auto over = full;
  over.insert(over.find("\"EDGE\""), 1, ' ');
  WriteFile(folder / "full_memory_and_a_byte.json", over);
  // An empty memory padded with blanks to the capacity and one byte beyond.
  const std::string empty =
      R"({"format":2,"port":"SIM0","startup":null,"vco_state":null,"tables":{}})";
  for (const auto size : {kNvCapacityBytes, kNvCapacityBytes + 1}) {
    WriteFile(folder / ("padded_to_" + std::to_string(size) + ".json"),
              empty + std::string(size - empty.size(), ' '));
  }
  std::printf("%zu\n", kNvCapacityBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("KOR_FUZZ_NV_SEEDS"); folder && *folder) {
    WriteCapacitySeeds(folder);
    std::exit(0);
  }
  return 0;
}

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

// The non-volatile memory of one simulated device, kept in one file.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_state.h"

namespace Kor::Sim::detail {

// A compensation table as the device stores it.
struct StoredTable {
  double lower_mhz = 0.0;
  double upper_mhz = 0.0;
  std::vector<double> amplitude;
  std::vector<double> phase;

  bool operator==(const StoredTable&) const = default;
};

struct NvContents {
  std::optional<StartupRecord> startup;
  std::optional<VcoState> vco_state;
  std::map<std::string, StoredTable> tables;  // by stored name

  bool operator==(const NvContents&) const = default;
};

class NvMemory {
 public:
  explicit NvMemory(std::filesystem::path file);

  // A missing file, or one that cannot be read or makes no sense, gives factory defaults.
  NvContents Load() const;
  // Replaces the file as a whole, so that a crash never leaves half a file; fails with a text.
  void Save(const NvContents& contents) const;

  const std::filesystem::path& File() const noexcept { return _file; }

 private:
  std::filesystem::path _file;
};

}  // namespace Kor::Sim::detail

// What a simulated device keeps in its non-volatile memory.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "backend.h"
#include "sim/device_state.h"

namespace Kor::Sim::detail {

// A compensation table as the device stores it.
struct StoredTable {
  Kor::detail::PointTable points;

  bool operator==(const StoredTable&) const = default;
};

struct NvContents {
  std::optional<StartupRecord> startup;
  std::optional<VcoState> vco_state;
  std::map<std::string, StoredTable> tables;  // by stored name

  bool operator==(const NvContents&) const = default;
};

// The memory's size: its file, as written, may not exceed it ("Non-volatile memory full").
inline constexpr std::size_t kNvCapacityBytes = std::size_t{1} << 20;
// Stored names are 1 to this many bytes of UTF-8 without control characters.
inline constexpr std::size_t kMaxTableNameBytes = 64;

}  // namespace Kor::Sim::detail

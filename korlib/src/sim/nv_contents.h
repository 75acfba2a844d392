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

// The memory's size: its file, as written, may not exceed it ("Non-volatile memory full"). It holds
// a few of the largest per-channel tables (4 channels of 16384 points take about 5 MiB).
inline constexpr std::size_t kNvCapacityBytes = std::size_t{16} << 20;
// Points of one compensation table the device takes.
inline constexpr std::size_t kMaxCompensationPoints = 65536;

// Verify error codes (GetVerifyError), documented in docs/simulated-device.md.
inline constexpr int kVerifyOk = 0;
inline constexpr int kVerifyNoTable = 1;
inline constexpr int kVerifyPointCount = 2;
inline constexpr int kVerifyPointValues = 3;
inline constexpr int kVerifyConnectionLost = 4;
inline constexpr int kVerifyCheckFailed = 5;
// Stored names are 1 to this many bytes of UTF-8 without control characters.
inline constexpr std::size_t kMaxTableNameBytes = 64;

}  // namespace Kor::Sim::detail

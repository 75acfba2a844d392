// The command journal of all simulated devices: the latest kJournalCapacity commands, for tests,
// and a trace file that every command is written to as it arrives, when one is set.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "korlib/sim.h"

namespace Kor::Sim::detail {

class TraceFile {
 public:
  // Opens the file that KOR_SIM_TRACE names, if any.
  TraceFile();
  void Open(const std::filesystem::path& file);
  // One line per command, written with one system call and no lock, so lines never interleave.
  void Write(const JournalEntry& entry);

 private:
  std::mutex _mutex;  // guards the descriptor's replacement, never held while writing
  int _fd = -1;
  std::uint64_t _written = 0;
};

class Journal {
 public:
  void Record(JournalEntry entry);
  std::vector<JournalEntry> Entries() const;
  void Clear();
  void SetTraceFile(const std::filesystem::path& file) { _trace.Open(file); }

 private:
  mutable std::mutex _mutex;
  std::deque<JournalEntry> _entries;
  TraceFile _trace;
};

// "2026-12-15T06:44:57.123Z SIM0 VCO.Route(CH1_FREQUENCY, A) ok"
std::string TraceLine(const JournalEntry& entry);

}  // namespace Kor::Sim::detail

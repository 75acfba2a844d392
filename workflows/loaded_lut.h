// A compensation table file as it is held once loaded, by the Compensation tab and the Tango
// server alike: its kind, range and point count, and its tables (one global table, or one per
// channel that has points). Loading needs no widgets and no device.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <korlib/compensation.h>

namespace orta {

// A file that the device library's importer refuses: what() is the text the operator is shown,
// reason() the importer's own, with the line where it has one ("line 5: ...").
class LutNotValid : public std::runtime_error {
 public:
  explicit LutNotValid(std::string reason);
  const std::string& reason() const { return _reason; }

 private:
  std::string _reason;
};

class LoadedLut {
 public:
  // Reads the .lut file at `path` (in the file system's encoding). Fails with LutNotValid when
  // the file is not valid, and with the text the operator is shown when a per-channel file gives
  // no channel a table.
  static LoadedLut load(const std::string& path);
  // The same for a file the importer has read already.
  static LoadedLut from(const Kor::CompensationTableImporter& importer);

  bool is_global() const { return _global.has_value(); }
  // The channel count a per-channel file declares; 0 for a global file.
  int channel_count() const { return _channel_count; }
  Kor::MHz lower_frequency() const { return _lower; }
  Kor::MHz upper_frequency() const { return _upper; }
  // The point count of every table of the file.
  std::size_t points() const { return _points; }

  // The global table; only for a global file.
  const Kor::CompensationTable& global_table() const { return *_global; }
  // The tables of a per-channel file by channel number, each with at least one point; empty for
  // a global file.
  const std::map<int, Kor::CompensationTable>& channel_tables() const { return _channels; }

 private:
  LoadedLut() = default;

  std::optional<Kor::CompensationTable> _global;
  std::map<int, Kor::CompensationTable> _channels;
  int _channel_count = 0;
  Kor::MHz _lower{};
  Kor::MHz _upper{};
  std::size_t _points = 0;
};

}  // namespace orta

// Amplitude and phase compensation tables: their points, the .lut file reader and writer.
// None of this needs a device. The file format is described in docs/lut-format.md.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korlib/connection.h"
#include "korlib/events.h"
#include "korlib/types.h"

namespace Kor {

namespace detail {
class EventScope;
}

// The compensation at one frequency of a table.
class CompensationPoint {
 public:
  constexpr CompensationPoint() noexcept = default;
  constexpr CompensationPoint(Percent amplitude, Degrees phase) noexcept
      : _amplitude(amplitude), _phase(phase) {}

  constexpr Percent Amplitude() const noexcept { return _amplitude; }
  constexpr Degrees Phase() const noexcept { return _phase; }
  constexpr bool operator==(const CompensationPoint&) const noexcept = default;

 private:
  Percent _amplitude{};
  Degrees _phase{};
};

// Points spread evenly over a frequency range: point 0 sits at the lower frequency and the last
// point at the upper one. Copies share the points, which never change once made.
class CompensationTable {
 public:
  using const_iterator = std::vector<CompensationPoint>::const_iterator;

  CompensationTable();
  // Fails when the range is not finite or not rising (lower == upper is allowed for 0 or 1
  // point).
  CompensationTable(MHz lower, MHz upper, std::vector<CompensationPoint> points);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  // Fails for an index at or beyond size().
  const CompensationPoint& at(std::size_t index) const;
  const CompensationPoint& operator[](std::size_t index) const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  MHz LowerFrequency() const noexcept { return _lower; }
  MHz UpperFrequency() const noexcept { return _upper; }
  // lower + index * (upper - lower) / (size() - 1); the lower frequency for a one-point table.
  // Fails for an index at or beyond size().
  MHz FrequencyAt(std::size_t index) const;

  // Same range and same points, compared exactly.
  bool operator==(const CompensationTable& other) const noexcept;

 private:
  const std::vector<CompensationPoint>& Points() const noexcept;

  MHz _lower{};
  MHz _upper{};
  std::shared_ptr<const std::vector<CompensationPoint>> _points;
};

// Reads a .lut file strictly. A file that cannot be read, or whose content breaks any rule of the
// format, gives an importer whose IsValid() is false and whose ErrorMessage() says why and on
// which line; construction itself never fails on file content.
class CompensationTableImporter {
 public:
  // Limits on what one file may make the library hold (also in docs/lut-format.md).
  static constexpr std::size_t kMaxFileBytes = 64u << 20;
  static constexpr std::size_t kMaxLineLength = 256;
  static constexpr int kMaxChannels = 16;
  static constexpr std::size_t kMaxPoints = 65536;
  static constexpr int kFormatVersion = 1;

  explicit CompensationTableImporter(const std::string& path);
  // Reads the text of a file already in memory.
  static CompensationTableImporter FromText(std::string_view text);

  bool IsValid() const noexcept;
  // "line 7: amplitude 130 is outside 0 to 100 %"; empty for a valid file.
  const std::string& ErrorMessage() const noexcept;
  // The line of the fault, from 1; 0 when the fault is not on one line (such as an unreadable
  // file) or when the file is valid.
  std::size_t ErrorLine() const noexcept;

  // The following fail when the file is not valid.
  bool IsGlobal() const;
  // The channel count that a per-channel file declares; 0 for a global file, whose one table
  // serves every channel.
  int Channels() const;
  MHz LowerFrequency() const;
  MHz UpperFrequency() const;
  // The point count of every table of the file.
  std::size_t Size() const;
  // Fails for a per-channel file.
  CompensationTable RetrieveGlobalLUT() const;
  // A channel that the file declares but gives no points has an empty table; a channel beyond
  // the declared count, channel 0 or all channels, and a global file, fail.
  CompensationTable RetrieveChannelLUT(RFChannel channel) const;

 private:
  struct Contents;
  CompensationTableImporter() = default;
  const Contents& Valid(const char* operation) const;

  std::shared_ptr<const Contents> _contents;
  std::string _error;
  std::size_t _error_line = 0;
};

// Writes tables in the .lut format, so that the importer reads back exactly the same points
// (every number is written in its shortest exact form).
class CompensationTableWriter {
 public:
  // A global file. Fails for a table the importer would refuse (see the format's limits).
  static std::string Global(const CompensationTable& table);
  // A per-channel file that declares `channels` channels and fills those in `tables`, which must
  // all share one range and one point count. Fails when a table or a channel number is out of
  // the format's limits.
  static std::string PerChannel(int channels, const std::map<int, CompensationTable>& tables);
};

// Sends one table to a system: downloads it into the device's working memory and verifies it
// there, or stores it in the device's non-volatile memory under a name. Downloads and
// verifications end with an event of this object (CompensationEvents) on a library thread; the
// object's subscriptions end when it goes. Safe to call from several threads at once.
class CompensationTableDownload {
 public:
  CompensationTableDownload(KORSystem system, CompensationTable table);
  ~CompensationTableDownload();
  CompensationTableDownload(const CompensationTableDownload&) = delete;
  CompensationTableDownload& operator=(const CompensationTableDownload&) = delete;

  // True when the download has begun; DOWNLOAD_FINISHED or DOWNLOAD_ERROR follows, also when the
  // connection breaks meanwhile. False when the device refuses to start. Fails for a table the
  // device cannot take (its limits are in docs/simulated-device.md).
  bool StartDownload();
  // True when the verification has begun; VERIFY_SUCCESS or VERIFY_FAIL follows.
  bool StartVerify();
  // Why the device's latest verification failed; 0 when it did not (codes in
  // docs/simulated-device.md).
  int GetVerifyError();

  void CompensationTableDownloadEventSubscribe(CompensationEvents event,
                                               std::shared_ptr<IEventHandler> handler);
  void CompensationTableDownloadEventUnsubscribe(CompensationEvents event,
                                                 const std::shared_ptr<IEventHandler>& handler);

  // Writes the table into the non-volatile memory under `name` (a key, never a file path) and
  // returns the entry's index among the stored tables. Fails when the device refuses the name or
  // cannot store the table.
  int Store(FileDefault file, const std::string& name);

 private:
  KORSystem _system;
  CompensationTable _table;
  std::unique_ptr<detail::EventScope> _events;
};

}  // namespace Kor

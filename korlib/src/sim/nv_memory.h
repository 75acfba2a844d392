// The non-volatile memory of one simulated device, kept in one file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/nv_contents.h"

namespace Kor::Sim::detail {

class NvMemory {
 public:
  NvMemory(std::filesystem::path file, std::string port);

  // Damaged files kept aside (KeepAside), the newest first.
  static constexpr int kDamagedFilesKept = 3;

  // Never fails. A missing file is an erased memory. Each section (startup configuration, VCO
  // state, each table) loads on its own: one that cannot be read is left out and named in
  // `problems`. A file cut short or spoilt part way loads the sections that were whole before the
  // damage. A file that is not a regular file, is larger than the memory or is not a memory file
  // at all gives an erased memory, also named in `problems`. Never waits on a pipe or device.
  NvContents Load(std::vector<std::string>& problems) const;
  // Moves a damaged file out of the way of the next save, to "<file>.damaged-1"; the ones kept
  // before move on to -2 and -3, and the oldest beyond kDamagedFilesKept goes. Only a regular file
  // that holds something is kept; anything else (nothing, a directory, a pipe, a link) stays
  // where it is, and nullopt is returned. Fails with a text when the file cannot be moved.
  std::optional<std::filesystem::path> KeepAside() const;
  // Removes temporary files that saves cut short left beside the file: only regular files named
  // as Save names them (".Orta-SIM0.json.XXXXXX") that no process holds. The caller owns the
  // memory (its lock), so no save of another process is under way.
  void RemoveStaleTemporaries() const;
  // The name of the n-th damaged file kept (1 is the newest).
  std::filesystem::path DamagedFile(int n) const;
  // Replaces the file as a whole: a unique temporary file beside it, flushed to disk, closed and
  // checked, then renamed over it, and the directory flushed. A crash at any point leaves the old
  // file or the new one, whole. Fails with a text, for example "Non-volatile memory full".
  void Save(const NvContents& contents) const;

  const std::filesystem::path& File() const noexcept { return _file; }

  // For tests: runs after the temporary file is complete and before the rename.
  std::function<void()> before_rename;
  // For fuzzing only: false skips the flushes to disk, which cost milliseconds a save and matter
  // only when the machine crashes.
  bool flush_to_disk = true;

 private:
  std::filesystem::path _file;
  std::string _port;
};

// The memory file's name for a device: one-to-one on ports ("Orta-SIM0.json"); bytes other than
// letters, digits, '-' and '_' are written as %XX, and a long port ends in a hash of the whole.
std::string NvFileName(const std::string& model, const std::string& port);

}  // namespace Kor::Sim::detail

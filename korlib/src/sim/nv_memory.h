// The non-volatile memory of one simulated device, kept in one file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim/nv_contents.h"

namespace Kor::Sim::detail {

class NvMemory {
 public:
  NvMemory(std::filesystem::path file, std::string port);

  // Never fails. A missing file is an erased memory. Each section (startup configuration, VCO
  // state, each table) loads on its own: one that cannot be read is left out and named in
  // `problems`. A file that is not a regular file, is larger than the memory or is not a memory
  // file at all gives an erased memory, also named in `problems`. Never waits on a pipe or device.
  NvContents Load(std::vector<std::string>& problems) const;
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

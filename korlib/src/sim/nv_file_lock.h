// Ownership of a device's memory file: one process at a time (an advisory lock beside the file),
// shared by the device instances of the owning process.
#pragma once

#include <filesystem>
#include <memory>

namespace Kor::Sim::detail {

class NvFileLock {
 public:
  enum class Claim {
    Owned,       // this process owns the file
    Busy,        // another process does
    Unavailable  // no lock can be made beside the file (`error` says why): nobody may own it
  };

  // Never blocks. The lock is released when the last holder in this process lets it go.
  static std::shared_ptr<NvFileLock> TryClaim(const std::filesystem::path& file, Claim& claim,
                                              int& error);
  // Where the lock of `file` is kept.
  static std::filesystem::path LockFile(const std::filesystem::path& file);

  explicit NvFileLock(int fd) : _fd(fd) {}
  ~NvFileLock();
  NvFileLock(const NvFileLock&) = delete;
  NvFileLock& operator=(const NvFileLock&) = delete;

 private:
  int _fd;
};

}  // namespace Kor::Sim::detail

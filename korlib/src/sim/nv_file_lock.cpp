// The advisory lock on a memory file.
#include "sim/nv_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

namespace Kor::Sim::detail {

namespace {

// flock belongs to an open file, so two devices of one process opening the lock file apart
// would lock each other out; they share one open file instead.
struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, std::weak_ptr<NvFileLock>> locks;
};

Registry& Locks() {
  static auto* const registry = new Registry();
  return *registry;
}

}  // namespace

std::filesystem::path NvFileLock::LockFile(const std::filesystem::path& file) {
  auto lock_file = file;
  lock_file += ".lock";
  return lock_file;
}

std::shared_ptr<NvFileLock> NvFileLock::TryClaim(const std::filesystem::path& file, Claim& claim,
                                                 int& error) {
  error = 0;
  auto& registry = Locks();
  std::lock_guard guard(registry.mutex);
  std::erase_if(registry.locks, [](const auto& entry) { return entry.second.expired(); });
  if (auto held = registry.locks[file].lock()) {
    claim = Claim::Owned;
    return held;
  }
  std::error_code ignored;  // the open below says what is wrong with the directory
  std::filesystem::create_directories(file.parent_path(), ignored);
  const int fd = ::open(LockFile(file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = errno;
    claim = Claim::Unavailable;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    claim = errno == EWOULDBLOCK ? Claim::Busy : Claim::Unavailable;
    ::close(fd);
    return nullptr;
  }
  auto lock = std::make_shared<NvFileLock>(fd);
  registry.locks[file] = lock;
  claim = Claim::Owned;
  return lock;
}

NvFileLock::~NvFileLock() { ::close(_fd); }

}  // namespace Kor::Sim::detail

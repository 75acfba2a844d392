// Whole regular files read through one descriptor, opened without blocking.
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Kor::detail {

// Opens the path, checks type and size with fstat on the descriptor, then reads to the end in
// blocks of up to 64 KiB. Failures after the open return through the same lambda, which empties
// the content, so a caller never gets part of a file; Closer ends the descriptor on each of those
// returns.
RegularFile ReadRegularFile(const std::filesystem::path& path, std::uint64_t max_bytes) {
  RegularFile result;
  const auto fail = [&result](RegularFile::Problem problem, int error = 0) {
    result.problem = problem;
    result.error = error;
    result.content.clear();
    return result;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return fail(errno == ENOENT ? RegularFile::Problem::Missing : RegularFile::Problem::CannotOpen,
                errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(RegularFile::Problem::CannotOpen, errno);
  if (!S_ISREG(info.st_mode)) return fail(RegularFile::Problem::NotRegular);
  // The bound is inclusive: a file of exactly max_bytes passes.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail(RegularFile::Problem::TooLarge);
  }
  // The size is only a hint for the allocation; the loop ends when read returns 0.
  result.content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(RegularFile::Problem::CannotRead, errno);
    if (got == 0) break;
    result.content.append(buffer, static_cast<std::size_t>(got));
    // A file that grows while it is read is bounded all the same.
    if (result.content.size() > max_bytes) return fail(RegularFile::Problem::TooLarge);
  }
  return result;
}

}  // namespace Kor::detail

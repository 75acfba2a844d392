// Reading a whole file that comes from outside: opened without blocking, examined through the
// open descriptor, and read only when it is a regular file within a size bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Kor::detail {

struct RegularFile {
  enum class Problem {
    None,
    Missing,     // nothing at the path
    CannotOpen,  // `error` says why
    NotRegular,  // a directory, a named pipe, a device...
    TooLarge,    // beyond the bound, or grew beyond it while read
    CannotRead,  // `error` says why
  };
  Problem problem = Problem::None;
  int error = 0;
  std::string content;
};

// Never blocks on a named pipe or a device: what is examined is what was opened, so a path
// swapped between a check and the open cannot make the reader wait for a writer.
RegularFile ReadRegularFile(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace Kor::detail

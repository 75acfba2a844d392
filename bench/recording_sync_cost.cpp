// What putting a recording's data on disk costs in CPU on this machine: a recording's line of
// about 300 bytes written, a pause (the recording writes once a second; the pause keeps the disk
// from merging the writes), then fdatasync, N times; and the same without the fdatasync. Prints
// the CPU time (user + system) per line written, and the part the fdatasync took.
//   recording_sync_cost [--count N] [--pause-ms MS] [--folder DIR]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Cost {
  double per_line_us = 0.0;
  double sync_us = 0.0;
};

Cost measure(const std::string& path, int count, std::chrono::milliseconds pause, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::string line(299, '1');
  line += '\n';
  double synced = 0.0;
  const double start = cpu_seconds();
  for (int i = 0; i < count; ++i) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::perror("write");
      std::exit(1);
    }
    std::this_thread::sleep_for(pause);
    if (sync) {
      const double before = cpu_seconds();
      if (::fdatasync(fd) != 0) {
        std::perror("fdatasync");
        std::exit(1);
      }
      synced += cpu_seconds() - before;
    }
  }
  const double total = cpu_seconds() - start;
  ::close(fd);
  ::unlink(path.c_str());
  return {total / count * 1e6, synced / count * 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  int count = 400;
  std::chrono::milliseconds pause{20};
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--count") {
      count = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--pause-ms") {
      pause = std::chrono::milliseconds(std::max(0, std::atoi(argv[i + 1])));
    } else if (option == "--folder") {
      folder = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--count N] [--pause-ms MS] [--folder DIR]\n", argv[0]);
      return 2;
    }
  }
  const std::string path =
      (folder / ("recording-sync-cost-" + std::to_string(::getpid()))).string();
  const Cost with = measure(path, count, pause, true);
  const Cost without = measure(path, count, pause, false);
  std::printf("with fdatasync: %.1f us CPU per line, of which fdatasync %.1f us\n",
              with.per_line_us, with.sync_us);
  std::printf("without: %.1f us CPU per line\n", without.per_line_us);
  return 0;
}

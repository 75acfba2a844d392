// The recording's thread: the data go to disk on that thread, at most once per interval, and
// everything handed over is on disk once the writer has finished.
#include "monitoring_loop/recording_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

struct SyncSeen {
  std::thread::id thread;
  off_t size;  // of the file at that moment
};

TEST(RecordingWriter, PutsTheDataOnDiskOnItsOwnThreadAtMostOncePerInterval) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("recording-writer-" + std::to_string(::getpid()) + ".csv");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "header\n", 7), 7);

  std::mutex mutex;
  std::vector<SyncSeen> syncs;
  constexpr auto kInterval = std::chrono::milliseconds(40);
  std::string expected = "header\n";
  std::chrono::steady_clock::duration handing{};
  {
    orta::RecordingWriter writer(
        fd, path.string(), 7,
        [&](int file) {
          struct stat info {};
          ::fstat(file, &info);
          std::lock_guard lock(mutex);
          syncs.push_back({std::this_thread::get_id(), info.st_size});
          return ::fdatasync(file);
        },
        kInterval);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      const std::string line = "reading " + std::to_string(i) + "\n";
      expected += line;
      ASSERT_TRUE(writer.hand(line));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    writer.finish();
    handing = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(writer.rows_written(), 100);
    EXPECT_FALSE(writer.failure());
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
  std::filesystem::remove(path);

  std::lock_guard lock(mutex);
  ASSERT_GE(syncs.size(), 2u);
  // At most one per interval, and one more when the writer finishes; a sync for each of the 100
  // writes would be far more.
  EXPECT_LE(syncs.size(), 2 + static_cast<std::size_t>(handing / kInterval));
  for (std::size_t i = 0; i < syncs.size(); ++i) {
    EXPECT_NE(syncs[i].thread, std::this_thread::get_id()) << "sync " << i;
  }
  // The last reading handed over went to disk before the writer finished.
  EXPECT_EQ(syncs.back().size, static_cast<off_t>(expected.size()));
}

}  // namespace

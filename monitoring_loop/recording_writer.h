// The recording's own thread: it writes the readings handed to it in whole lines and puts them on
// disk (fdatasync) at most once a second, so that a slow disk never holds up the window. Qt-free.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace orta {

class RecordingWriter {
 public:
  static constexpr std::chrono::milliseconds kSyncInterval{1000};
  // Bytes handed over and not yet written at most (about an hour of readings); a disk that takes
  // nothing for that long stops the recording rather than growing the queue.
  static constexpr std::size_t kMaxUnwritten = 1024 * 1024;

  struct Failure {
    enum class Kind {
      Removed,     // the file is gone from its name
      Replaced,    // another file has its name
      DiskFull,    // ENOSPC, EDQUOT
      TooLarge,    // EFBIG: the largest file allowed
      NotAllowed,  // EACCES, EPERM, EROFS
      WriteFailed,
      Backlog,  // kMaxUnwritten bytes waiting for the disk
    };
    Kind kind;
    int error = 0;                // errno, where there is one
    std::int64_t rows = 0;        // whole lines of readings the file holds
    bool torn_line_left = false;  // a part-written line could not be cut off
  };

  // Takes over `fd`, open for writing at its end, whose `whole_bytes` so far are whole lines (the
  // header), named `path`. A failure stops the writing; failure() then says what happened.
  // `sync` puts the file's data on disk (fdatasync; tests watch it), at most once per `interval`.
  RecordingWriter(int fd, std::string path, std::uint64_t whole_bytes,
                  std::function<int(int)> sync = ::fdatasync,
                  std::chrono::milliseconds interval = kSyncInterval);
  // Writes what was handed over, puts it on disk and closes the file; waits for the thread.
  ~RecordingWriter();
  // The same, leaving the object to answer rows_written() and failure().
  void finish();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Hands whole lines over for writing. Returns false once the writing has failed, or when the
  // disk has fallen kMaxUnwritten bytes behind (then failure() says Backlog).
  bool hand(std::string lines);
  // Lets the thread finish on its own (a disk stuck for good must not hold up the caller): it
  // writes what it has, closes the file and ends.
  void abandon();

  std::int64_t rows_written() const { return _state->rows.load(); }
  std::optional<Failure> failure() const;

 private:
  struct State {
    int fd;
    std::string path;
    std::uint64_t whole_bytes;
    std::function<int(int)> sync;
    std::chrono::milliseconds interval;
    std::atomic<std::int64_t> rows{0};

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> queue;
    std::size_t queued_bytes = 0;
    bool finishing = false;
    std::optional<Failure> failure;

    // The writer thread's own.
    bool dirty = false;
    std::chrono::steady_clock::time_point next_sync{};
  };

  void tell_to_finish();
  static void Run(const std::shared_ptr<State>& state);
  static std::optional<Failure> Write(State& state, const std::vector<std::string>& batch);
  static Failure Torn(State& state, std::string_view written, int error);
  static std::optional<Failure> Sync(State& state);

  std::shared_ptr<State> _state;
  std::thread _thread;
};

}  // namespace orta

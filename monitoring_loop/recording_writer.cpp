// Writing the recording's lines on its own thread, whole lines only, on disk once a second.
#include "monitoring_loop/recording_writer.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orta {

namespace {

// Takes file writing off the caller's thread. hand() queues text under the mutex; Run() takes the
// whole queue at once, then writes and syncs it with the mutex released, so a slow disk does not
// block hand(). A failed write or sync ends the loop and is stored in the shared state, where
// hand() and failure() find it. finish() and abandon() set the same flag and differ in whether the
// caller waits for the thread.
RecordingWriter::Failure::Kind KindOf(int error) {
  using Kind = RecordingWriter::Failure::Kind;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return Kind::DiskFull;
    case EFBIG:
      return Kind::TooLarge;
    case EACCES:
    case EPERM:
    case EROFS:
      return Kind::NotAllowed;
    default:
      return Kind::WriteFailed;
  }
}

}  // namespace

RecordingWriter::RecordingWriter(int fd, std::string path, std::uint64_t whole_bytes,
                                 std::function<int(int)> sync, std::chrono::milliseconds interval)
    : _state(std::make_shared<State>()) {
  _state->sync = std::move(sync);
  _state->interval = interval;
  _state->fd = fd;
  _state->path = std::move(path);
  _state->whole_bytes = whole_bytes;
  // The thread starts after the fields above are filled in and holds its own share of the state,
  // so the state survives this object when abandon() detaches the thread.
  _thread = std::thread([state = _state] { Run(state); });
  pthread_setname_np(_thread.native_handle(), "orta-recorder");
}

RecordingWriter::~RecordingWriter() { finish(); }

void RecordingWriter::finish() {
  // Nothing is left to wait for after an earlier finish() or abandon(), so the destructor may
  // follow either.
  if (!_thread.joinable()) return;
  tell_to_finish();
  _thread.join();
}

void RecordingWriter::tell_to_finish() {
  {
    // Set under the mutex, so the change cannot fall between the thread's test of the flag and its
    // going to sleep, which would lose the wake-up.
    std::lock_guard lock(_state->mutex);
    _state->finishing = true;
  }
  _state->wake.notify_one();
}

bool RecordingWriter::hand(std::string lines) {
  {
    std::lock_guard lock(_state->mutex);
    if (_state->failure || _state->finishing) return false;
    // Filling the limit exactly is allowed: with 1048570 bytes queued, 6 more are taken and 7 are
    // refused. The refusal is stored as a failure, so later calls are refused even if the disk
    // catches up.
    if (_state->queued_bytes + lines.size() > kMaxUnwritten) {
      _state->failure = Failure{.kind = Failure::Kind::Backlog, .rows = _state->rows.load()};
      return false;
    }
    _state->queued_bytes += lines.size();
    _state->queue.push_back(std::move(lines));
  }
  _state->wake.notify_one();
  return true;
}

void RecordingWriter::abandon() {
  if (!_thread.joinable()) return;
  tell_to_finish();
  _thread.detach();
}

std::optional<RecordingWriter::Failure> RecordingWriter::failure() const {
  std::lock_guard lock(_state->mutex);
  return _state->failure;
}

void RecordingWriter::Run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    const auto ready = [&] { return !state->queue.empty() || state->finishing; };
    // Written lines wait for their sync at most until it is due.
    if (state->dirty) {
      // This can time out with an empty queue; the batch is then empty and the pass only syncs.
      // next_sync starts at the clock's epoch, so the first lines written are synced at once.
      state->wake.wait_until(lock, state->next_sync, ready);
    } else {
      state->wake.wait(lock, ready);
    }
    std::vector<std::string> batch;
    batch.swap(state->queue);
    state->queued_bytes = 0;
    // Read under the same lock as the queue. If finishing is set later, during the write, this
    // copy stays false and another pass takes the remaining lines and syncs them.
    const bool finishing = state->finishing;
    lock.unlock();

    auto failed = Write(*state, batch);
    if (!failed && state->dirty &&
        (finishing || std::chrono::steady_clock::now() >= state->next_sync)) {
      failed = Sync(*state);
    }

    // What was written whole before a failure goes to disk all the same.
    if (failed && state->dirty) state->sync(state->fd);
    lock.lock();
    if (failed) {
      state->failure = failed;
      break;
    }
    if (finishing && state->queue.empty()) break;
  }
  lock.unlock();
  ::close(state->fd);
}

std::optional<RecordingWriter::Failure> RecordingWriter::Write(
    State& state, const std::vector<std::string>& batch) {
  if (batch.empty()) return std::nullopt;
  // Removing or replacing an open file raises no write error: the writes would go to a file that
  // no longer has the name. So its identity is checked before each write.
  struct stat named {};
  struct stat opened {};
  if (::stat(state.path.c_str(), &named) != 0) {
    return Failure{.kind = errno == ENOENT ? Failure::Kind::Removed : Failure::Kind::WriteFailed,
                   .error = errno,
                   .rows = state.rows.load()};
  }
  if (::fstat(state.fd, &opened) != 0) {
    return Failure{.kind = Failure::Kind::WriteFailed, .error = errno, .rows = state.rows.load()};
  }
  // Inode numbers are unique only within one file system, so the device is compared as well.
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return Failure{.kind = Failure::Kind::Replaced, .rows = state.rows.load()};
  }
  for (const auto& lines : batch) {
    std::size_t done = 0;
    // A write may take only part: if 60 of 100 bytes go out, the next call starts at byte 60 with
    // 40 left.
    while (done < lines.size()) {
      const auto wrote = ::write(state.fd, lines.data() + done, lines.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        // A result of zero sets no errno, so it is treated as a full disk.
        const int error = wrote < 0 ? errno : ENOSPC;
        return Torn(state, std::string_view(lines).substr(0, done), error);
      }
      done += static_cast<std::size_t>(wrote);
    }
    // Advanced only after a complete chunk, which makes it the offset from which Torn() works out
    // where to cut.
    state.whole_bytes += lines.size();
    state.rows += std::count(lines.begin(), lines.end(), '\n');
    state.dirty = true;
  }
  return std::nullopt;
}

// A write stopped part way through a chunk: the lines it wrote whole stay, the torn one is cut off
// again, so that the file ends with whole lines.
RecordingWriter::Failure RecordingWriter::Torn(State& state, std::string_view written, int error) {
  const auto last = written.rfind('\n');
  // If "1,2\n3,4" was written, the last newline is at 3 and 4 bytes are whole; with 20 whole bytes
  // before, the file is cut to 24 and one row is added.
  const auto whole = last == std::string_view::npos ? 0 : last + 1;
  const bool cut = whole == written.size() ||
                   ::ftruncate(state.fd, static_cast<off_t>(state.whole_bytes + whole)) == 0;
  if (cut) {
    state.whole_bytes += whole;
    state.rows +=
        std::count(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(whole), '\n');
    if (whole > 0) state.dirty = true;
  }
  return Failure{
      .kind = KindOf(error), .error = error, .rows = state.rows.load(), .torn_line_left = !cut};
}

std::optional<RecordingWriter::Failure> RecordingWriter::Sync(State& state) {
  // Cleared before the attempt, so Run() does not sync a second time after a failure here.
  state.dirty = false;
  // The interval counts from the start of the sync: with 1000 ms and a sync lasting 300 ms, the
  // next is due 700 ms after it returns.
  state.next_sync = std::chrono::steady_clock::now() + state.interval;
  if (state.sync(state.fd) == 0) return std::nullopt;
  return Failure{.kind = KindOf(errno), .error = errno, .rows = state.rows.load()};
}

}  // namespace orta

// The library's event thread: runs delayed device work and event deliveries in due order.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace Kor::detail {

class Dispatcher {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // Lives for the whole process on purpose, so that a task or handler running while the process
  // exits never reaches a destroyed library. Its thread is stopped and joined at exit.
  static Dispatcher& Instance();

  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the task on the library thread once the delay has passed; tasks due at the same
  // moment run in the order they were posted. After Stop, tasks are dropped.
  void Post(Clock::duration delay, Task task);
  bool OnDispatcherThread() const;

  // Input on a descriptor, read by this thread itself, so that what it brings reaches a handler
  // without a hand-over from another thread. `readable` runs on this thread, between tasks,
  // whenever `fd` has input or has ended, until it returns false or Unwatch; it reads without
  // waiting. Nothing (nullopt) when kMaxWatched descriptors are watched already, or after Stop:
  // the caller reads elsewhere.
  static constexpr std::size_t kMaxWatched = 256;
  using WatchId = std::uint64_t;
  using Readable = std::function<bool()>;
  std::optional<WatchId> Watch(int fd, Readable readable);
  // `readable` is not started again once this returns (one running on this thread may finish);
  // the descriptor may then be closed. Unwatching twice changes nothing.
  void Unwatch(WatchId id);
  // Ends the thread once the task it is running has returned; pending tasks are dropped.
  void Stop();

 private:
  Dispatcher();
  void Run();
  // Sets the kernel timer that wakes the thread to `due`. Called with _mutex held.
  void ArmFor(Clock::time_point due);
  // Wakes the sleeping thread at once. Called with _mutex held.
  void WakeNow();
  // Sleeps until the timer fires, the thread is woken at once or a watched descriptor has input;
  // true when the timer fired. Called without _mutex; _polled is set up beforehand.
  bool Sleep();
  // Runs the `readable` of each watched descriptor that has input; takes _mutex in between.
  void RunReadable(std::unique_lock<std::mutex>& lock);

  std::mutex _mutex;
  // Keyed by due time, then posting order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> _tasks;
  std::uint64_t _next_sequence = 0;
  bool _stopping = false;
  // The thread sleeps on a one-shot kernel timer (timerfd) set for the earliest task, rather than
  // on a condition variable: a post then wakes the thread only when the task is due, not also
  // when it is posted, which halves the wake-ups of a device read five times a second.
  int _timer = -1;
  // A task due at once wakes the thread through this eventfd instead: setting a timer costs a
  // virtual machine's host about 30 us, writing an eventfd a wake-up alone.
  int _wake = -1;
  // The due time the timer is set for; Clock::time_point::max() when it is not set.
  Clock::time_point _armed_for = Clock::time_point::max();
  // The thread has looked at the tasks for the last time before it sleeps: a post must wake it.
  // While it is awake, it sees every task posted before it sleeps, and sets the timer then.
  bool _asleep = false;
  bool _woken = false;  // the eventfd was written since the thread last woke
  struct Watched {
    int fd = -1;
    std::shared_ptr<Readable> readable;
  };
  std::map<WatchId, Watched> _watched;  // at most kMaxWatched
  WatchId _next_watch = 1;
  // The thread's own: what the last sleep polled (the timer, the eventfd, then the watched
  // descriptors) and the watches they stand for, in the same order.
  std::vector<pollfd> _polled;
  std::vector<WatchId> _polled_ids;
  std::thread _thread;
};

}  // namespace Kor::detail

// The device's worker: one thread that runs a device's operations one at a time, in the order they
// came, from a queue of a bounded length, and between them keeps the device connected. A caller
// waits for its operation's outcome at most a limit of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orta::tango_server {

// What a failed operation reports: the operation it was and the library's own text.
struct Failure {
  std::string operation;
  std::string text;
};

// The end of one operation: a failure, or a text for the caller (empty for most operations).
struct Outcome {
  std::optional<Failure> failure;
  std::string text;

  static Outcome Failed(std::string operation, std::string text) {
    return Outcome{Failure{std::move(operation), std::move(text)}, {}};
  }
};

class JobQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<Outcome()>;
  // The device's upkeep (connecting, dropping a lost connection), called on the worker thread
  // before each operation and whenever woken, without the queue's lock: returns when it falls due
  // next.
  using Upkeep = std::function<Clock::time_point(Clock::time_point now)>;

  // `bound`: operations that may wait at once; more are refused at once. `ending` runs on the
  // worker thread as it ends.
  JobQueue(std::size_t bound, Upkeep upkeep, std::function<void()> ending);
  // Stops the worker (see stop()).
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Runs `task` on the worker and waits at most `limit` for its end. A task still waiting or
  // running when the limit passes carries on; the caller gets a failure that says so.
  Outcome run(const std::string& operation, Task task, std::chrono::milliseconds limit);
  // The upkeep falls due now.
  void wake();
  // Waits for the operation under way; those that never ran end with a failure. Once.
  void stop();

 private:
  struct Pending {
    std::string operation;
    Task task;
    std::promise<Outcome> result;
  };

  void _work();

  const std::size_t _bound;
  const Upkeep _upkeep;
  const std::function<void()> _ending;
  std::mutex _lock;
  std::condition_variable _posted;
  bool _stopping = false;
  bool _woken = false;
  std::deque<Pending> _pending;
  std::thread _worker;
};

}  // namespace orta::tango_server

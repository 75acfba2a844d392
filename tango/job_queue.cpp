// The device's worker thread and its queue of operations.
#include "job_queue.h"

#include <pthread.h>

#include <exception>
#include <utility>

namespace orta::tango_server {

namespace {

const char* const kStopping = "The device server is stopping this device";

}  // namespace

JobQueue::JobQueue(std::size_t bound, Upkeep upkeep, std::function<void()> ending)
    : _bound(bound), _upkeep(std::move(upkeep)), _ending(std::move(ending)) {
  // Started in the body, once the lock, the flags and the queue that _work uses exist.
  _worker = std::thread([this] { _work(); });
  // Named so that top -H and the timing script tell it from Tango's and the library's threads.
  pthread_setname_np(_worker.native_handle(), "orta-worker");
}

JobQueue::~JobQueue() { stop(); }

void JobQueue::stop() {
  {
    // Set under the lock, so that a worker between testing its condition and falling asleep cannot
    // miss the notification.
    std::lock_guard guard(_lock);
    _stopping = true;
  }
  _posted.notify_all();
  // A second call, such as the destructor's after an explicit stop, finds no thread to join and an
  // empty queue.
  if (_worker.joinable()) _worker.join();
  // Operations that never ran end with a failure for whoever still waits.
  std::deque<Pending> left;
  {
    std::lock_guard guard(_lock);
    left.swap(_pending);
  }
  for (Pending& pending : left)
    pending.result.set_value(Outcome::Failed(pending.operation, kStopping));
}

Outcome JobQueue::run(const std::string& operation, Task task, std::chrono::milliseconds limit) {
  std::future<Outcome> result;
  {
    std::lock_guard guard(_lock);
    if (_stopping) return Outcome::Failed(operation, kStopping);
    // The operation under way has left _pending and does not count: with a bound of 8, one runs,
    // eight wait and the tenth is refused.
    if (_pending.size() >= _bound) {
      return Outcome::Failed(operation, "The device is busy: " + std::to_string(_bound) +
                                            " operations are waiting for it");
    }
    Pending pending{operation, std::move(task), {}};
    // Taken before the promise moves into the queue, where the worker or stop() fulfils it.
    result = pending.result.get_future();
    _pending.push_back(std::move(pending));
  }
  _posted.notify_one();
  if (result.wait_for(limit) != std::future_status::ready) {
    // The text is cut to four characters: 2500 ms become 2.500000 and then 2.50.
    const auto seconds = std::chrono::duration<double>(limit).count();
    return Outcome::Failed(operation, "The device did not finish " + operation + " within " +
                                          std::to_string(seconds).substr(0, 4) +
                                          " s; it goes on in the background");
  }
  return result.get();
}

void JobQueue::wake() {
  {
    std::lock_guard guard(_lock);
    _woken = true;
  }
  _posted.notify_one();
}

void JobQueue::_work() {
  std::unique_lock guard(_lock);
  while (!_stopping) {
    // A wake that comes during the upkeep makes it run again rather than being lost.
    _woken = false;
    guard.unlock();
    const Clock::time_point due = _upkeep(Clock::now());
    guard.lock();
    // Operations still queued are left for stop() to fail.
    if (_stopping) break;
    if (!_pending.empty()) {
      Pending pending = std::move(_pending.front());
      _pending.pop_front();
      guard.unlock();
      Outcome outcome;
      try {
        outcome = pending.task();
      } catch (const std::exception& failure) {
        outcome = Outcome::Failed(pending.operation, failure.what());
      }
      pending.result.set_value(std::move(outcome));
      guard.lock();
      // Back to the top, so that the upkeep runs between two operations.
      continue;
    }
    if (_woken) continue;
    const auto posted = [this] { return _stopping || _woken || !_pending.empty(); };
    // No upkeep is planned, so only a stop, a wake or a new operation ends the wait.
    if (due == Clock::time_point::max()) {
      _posted.wait(guard, posted);
    } else {
      _posted.wait_until(guard, due, posted);
    }
  }
  guard.unlock();
  // Runs without the lock and still on this thread, so the join in stop() covers it too.
  if (_ending) _ending();
}

}  // namespace orta::tango_server

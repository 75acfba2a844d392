// An unbounded first-in-first-out queue whose take can wait, with a time-out, for an item.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orta {

// One mutex keeps a single order across every producing thread: items leave in the order in
// which their pushes took the mutex.
template <typename T>
class FifoQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void push(T item) {
    {
      std::lock_guard lock(_mutex);
      _items.push_back(std::move(item));
    }
    // Woken outside the mutex so that the consumer does not wake only to block on it.
    _nonempty.notify_one();
  }

  // The oldest item, waiting for one until `deadline`; nullopt when none came in time. Without a
  // deadline it waits as long as it takes.
  std::optional<T> take(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(_mutex);
    const auto ready = [this] { return !_items.empty(); };
    if (!deadline) {
      _nonempty.wait(lock, ready);
    } else if (!_nonempty.wait_until(lock, *deadline, ready)) {
      return std::nullopt;
    }
    T item = std::move(_items.front());
    _items.pop_front();
    return item;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _nonempty;
  std::deque<T> _items;
};

}  // namespace orta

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
// which their pushes took the mutex. Several threads may take; each item goes to one of them.
template <typename T>
class FifoQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void push(T item) {
    bool wake = false;
    {
      std::lock_guard lock(_mutex);
      _items.push_back(std::move(item));
      wake = _waiting > 0;
    }
    // Woken outside the mutex so that the taker does not wake only to block on it; and only when
    // someone waits, so that a busy producer makes no system call for a taker that is not asleep.
    if (wake) {
      _nonempty.notify_one();
    }
  }

  // The oldest item, waiting for one until `deadline`; nullopt when none came in time. Without a
  // deadline it waits as long as it takes.
  std::optional<T> take(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(_mutex);
    const auto ready = [this] { return !_items.empty(); };
    ++_waiting;
    bool arrived = true;
    if (!deadline) {
      _nonempty.wait(lock, ready);
    } else {
      arrived = _nonempty.wait_until(lock, *deadline, ready);
    }
    --_waiting;
    if (!arrived) {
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
  int _waiting = 0;
};

}  // namespace orta

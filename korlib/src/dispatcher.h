// The library's event thread: runs delayed device work and event deliveries in due order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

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
  // Ends the thread once the task it is running has returned; pending tasks are dropped.
  void Stop();

 private:
  Dispatcher();
  void Run();
  // Sets the kernel timer that wakes the thread to `due`. Called with _mutex held.
  void ArmFor(Clock::time_point due);
  // Wakes the sleeping thread at once. Called with _mutex held.
  void WakeNow();
  // Sleeps until the timer fires or the thread is woken at once; true when the timer fired.
  bool Sleep();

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
  std::thread _thread;
};

}  // namespace Kor::detail

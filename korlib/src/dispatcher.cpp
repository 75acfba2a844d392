// The library's event thread.
#include "dispatcher.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

namespace Kor::detail {

namespace {

Dispatcher* g_dispatcher = nullptr;

void StopAtExit() { g_dispatcher->Stop(); }

// A failing task or handler must not end the library thread: it says so once and goes on.
void RunGuarded(const Dispatcher::Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korlib: a task on the event thread failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "korlib: a task on the event thread failed with a non-standard error\n");
  }
}

}  // namespace

Dispatcher& Dispatcher::Instance() {
  static Dispatcher* const instance = [] {
    g_dispatcher = new Dispatcher();
    std::atexit(StopAtExit);
    return g_dispatcher;
  }();
  return *instance;
}

Dispatcher::Dispatcher() {
  // The steady clock is CLOCK_MONOTONIC, so due times go to the timer as they are.
  _timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (_timer < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  _thread = std::thread([this] { Run(); });
  // Named so that a profile or top -H can tell the library's thread from the program's.
  pthread_setname_np(_thread.native_handle(), "korlib-events");
}

// Under _mutex, so that the timer and _armed_for always agree with what the thread last saw; the
// call only sets the timer and never blocks.
void Dispatcher::ArmFor(Clock::time_point due) {
  const auto since_start = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::max(due.time_since_epoch(), Clock::duration(1)));  // zero would disarm the timer
  itimerspec setting{};
  setting.it_value.tv_sec = static_cast<time_t>(since_start.count() / 1'000'000'000);
  setting.it_value.tv_nsec = static_cast<long>(since_start.count() % 1'000'000'000);
  if (timerfd_settime(_timer, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
    std::fprintf(stderr, "korlib: cannot set the event thread's timer: %s\n", std::strerror(errno));
    std::abort();  // the library's events would silently stop
  }
  _armed_for = due;
}

void Dispatcher::Post(Clock::duration delay, Task task) {
  std::lock_guard lock(_mutex);
  if (_stopping) return;
  const auto due = Clock::now() + delay;
  _tasks.emplace(std::pair{due, _next_sequence++}, std::move(task));
  // A later task is woken for by the timer already set for an earlier one.
  if (due < _armed_for) ArmFor(due);
}

bool Dispatcher::OnDispatcherThread() const {
  return std::this_thread::get_id() == _thread.get_id();
}

void Dispatcher::Stop() {
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> dropped;
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    dropped.swap(_tasks);
    ArmFor(Clock::now());
  }
  // A handler that ends the process from the event thread cannot wait for its own thread.
  if (!OnDispatcherThread() && _thread.joinable()) _thread.join();
}

void Dispatcher::Run() {
  for (;;) {
    std::uint64_t expirations = 0;
    // Wakes when the timer's due time has passed; any other return (a signal) just looks again.
    [[maybe_unused]] const auto got = read(_timer, &expirations, sizeof expirations);
    std::unique_lock lock(_mutex);
    // The one-shot timer has fired; a post made from now on sets it again if it needs to.
    _armed_for = Clock::time_point::max();
    while (!_stopping && !_tasks.empty()) {
      const auto first = _tasks.begin();
      const auto due = first->first.first;
      if (Clock::now() < due) {
        ArmFor(due);
        break;
      }
      Task task = std::move(first->second);
      _tasks.erase(first);
      lock.unlock();
      RunGuarded(task);
      task = nullptr;  // whatever the task held goes before the lock is taken again
      lock.lock();
    }
    if (_stopping) return;
  }
}

}  // namespace Kor::detail

// The library's event thread.
#include "dispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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

// The same for a descriptor's reader; one that fails stops watching.
bool ReadGuarded(const Dispatcher::Readable& readable) {
  bool more = false;
  RunGuarded([&] { more = readable(); });
  return more;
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
  _timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (_timer < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (_wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  _polled.reserve(2 + kMaxWatched);
  _polled_ids.reserve(kMaxWatched);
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

void Dispatcher::WakeNow() {
  if (_woken) return;
  const std::uint64_t one = 1;
  if (write(_wake, &one, sizeof one) != sizeof one) {
    std::fprintf(stderr, "korlib: cannot wake the event thread: %s\n", std::strerror(errno));
    std::abort();  // the library's events would silently stop
  }
  _woken = true;
}

void Dispatcher::Post(Clock::duration delay, Task task) {
  std::lock_guard lock(_mutex);
  if (_stopping) return;
  const auto due = Clock::now() + delay;
  _tasks.emplace(std::pair{due, _next_sequence++}, std::move(task));
  if (!_asleep) return;  // the thread looks at the tasks again before it sleeps
  if (delay <= Clock::duration::zero()) {
    WakeNow();
  } else if (due < _armed_for) {
    // A later task is woken for by the timer already set for an earlier one.
    ArmFor(due);
  }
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
    WakeNow();
  }
  // A handler that ends the process from the event thread cannot wait for its own thread.
  if (!OnDispatcherThread() && _thread.joinable()) _thread.join();
}

std::optional<Dispatcher::WatchId> Dispatcher::Watch(int fd, Readable readable) {
  std::lock_guard lock(_mutex);
  if (_stopping || _watched.size() >= kMaxWatched) return std::nullopt;
  const auto id = _next_watch++;
  _watched.emplace(id, Watched{fd, std::make_shared<Readable>(std::move(readable))});
  // A sleeping thread polls the descriptors it had: it wakes to take this one in.
  if (_asleep) WakeNow();
  return id;
}

void Dispatcher::Unwatch(WatchId id) {
  std::shared_ptr<Readable> gone;  // what it holds goes after the lock
  std::lock_guard lock(_mutex);
  const auto found = _watched.find(id);
  if (found == _watched.end()) return;
  gone = std::move(found->second.readable);
  _watched.erase(found);
  // A sleep that still polls the descriptor ends at most once for it; the watch is looked up again
  // before anything runs, so a descriptor closed (or its number reused) meanwhile runs nothing.
}

bool Dispatcher::Sleep() {
  // Any return but a readable descriptor (a signal) just looks at the tasks again.
  if (poll(_polled.data(), _polled.size(), -1) <= 0) return false;
  std::uint64_t count = 0;
  if ((_polled[1].revents & POLLIN) != 0) {
    [[maybe_unused]] const auto got = read(_wake, &count, sizeof count);
  }
  if ((_polled[0].revents & POLLIN) == 0) return false;
  return read(_timer, &count, sizeof count) == sizeof count;
}

void Dispatcher::RunReadable(std::unique_lock<std::mutex>& lock) {
  for (std::size_t i = 2; i < _polled.size(); ++i) {
    if (_polled[i].revents == 0 || _stopping) continue;
    const auto found = _watched.find(_polled_ids[i - 2]);
    if (found == _watched.end()) continue;  // unwatched while the thread slept
    auto readable = found->second.readable;
    lock.unlock();
    const bool more = ReadGuarded(*readable);
    lock.lock();
    if (!more) {
      // Erased under the lock, let go of after it, like a task.
      _watched.erase(_polled_ids[i - 2]);
      lock.unlock();
      readable.reset();
      lock.lock();
    }
  }
}

void Dispatcher::Run() {
  std::unique_lock lock(_mutex);
  for (;;) {
    while (!_stopping && !_tasks.empty()) {
      const auto first = _tasks.begin();
      if (Clock::now() < first->first.first) break;
      Task task = std::move(first->second);
      _tasks.erase(first);
      lock.unlock();
      RunGuarded(task);
      task = nullptr;  // whatever the task held goes before the lock is taken again
      lock.lock();
    }
    if (_stopping) return;
    if (!_tasks.empty() && _tasks.begin()->first.first < _armed_for) {
      ArmFor(_tasks.begin()->first.first);
    }
    _asleep = true;
    _polled.clear();
    _polled_ids.clear();
    _polled.push_back({.fd = _timer, .events = POLLIN, .revents = 0});
    _polled.push_back({.fd = _wake, .events = POLLIN, .revents = 0});
    for (const auto& [id, watched] : _watched) {
      _polled.push_back({.fd = watched.fd, .events = POLLIN, .revents = 0});
      _polled_ids.push_back(id);
    }
    lock.unlock();
    const bool timer_fired = Sleep();
    lock.lock();
    _asleep = false;
    _woken = false;
    // The one-shot timer has fired; it is set again for the next task before the thread sleeps.
    // A timer that fires unseen keeps its descriptor readable, so the next sleep ends at once.
    if (timer_fired) _armed_for = Clock::time_point::max();
    // What the descriptors brought is read now and its deliveries posted behind the tasks due.
    RunReadable(lock);
  }
}

}  // namespace Kor::detail

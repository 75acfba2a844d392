// The library's event thread.
#include "dispatcher.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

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

Dispatcher::Dispatcher() : _thread([this] { Run(); }) {
  // Named so that a profile or top -H can tell the library's thread from the program's.
  pthread_setname_np(_thread.native_handle(), "korlib-events");
}

void Dispatcher::Post(Clock::duration delay, Task task) {
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    _tasks.emplace(std::pair{Clock::now() + delay, _next_sequence++}, std::move(task));
  }
  _wake.notify_all();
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
  }
  _wake.notify_all();
  // A handler that ends the process from the event thread cannot wait for its own thread.
  if (!OnDispatcherThread() && _thread.joinable()) _thread.join();
}

void Dispatcher::Run() {
  std::unique_lock lock(_mutex);
  while (!_stopping) {
    if (_tasks.empty()) {
      _wake.wait(lock);
      continue;
    }
    const auto first = _tasks.begin();
    const auto due = first->first.first;
    if (Clock::now() < due) {
      _wake.wait_until(lock, due);
      continue;
    }
    Task task = std::move(first->second);
    _tasks.erase(first);
    lock.unlock();
    RunGuarded(task);
    task = nullptr;  // whatever the task held goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace Kor::detail

// The library's event thread: runs delayed device work and delivers events to subscribers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "backend.h"
#include "korlib/events.h"

namespace Kor::detail {

class Dispatcher {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  static Dispatcher& Instance();

  Dispatcher();
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the task on the library thread once the delay has passed; tasks due at the same
  // moment run in the order they were posted.
  void Post(Clock::duration delay, Task task);
  bool OnDispatcherThread() const;

 private:
  void Run();

  std::mutex _mutex;
  std::condition_variable _wake;
  // Keyed by due time, then posting order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> _tasks;
  std::uint64_t _next_sequence = 0;
  bool _stopping = false;
  std::thread _thread;
};

// The parameters that follow the event id, one alternative per EventAction form.
struct IntPair {
  int param;
  int param2;
};
struct IntData {
  int param;
  std::vector<std::uint8_t> data;
};
using EventParams = std::variant<std::monostate, int, IntPair, double, IntData>;

// Who is subscribed to which event of which source. Safe from any thread.
class Subscriptions {
 public:
  void Add(EventSource source, int message, std::shared_ptr<IEventHandler> handler);
  void Remove(EventSource source, int message, const std::shared_ptr<IEventHandler>& handler);
  void RemoveSource(EventSource source);
  std::vector<std::shared_ptr<IEventHandler>> Snapshot(EventSource source, int message) const;

  // Calls every handler subscribed at this moment, without holding any lock while it does.
  void Deliver(EventSource source, void* sender, int message, const EventParams& params) const;

 private:
  mutable std::mutex _mutex;
  std::map<std::pair<EventSource, int>, std::vector<std::shared_ptr<IEventHandler>>> _handlers;
};

}  // namespace Kor::detail

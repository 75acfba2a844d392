// The library's event thread and subscription registry.
#include "dispatcher.h"

#include <algorithm>
#include <exception>

namespace Kor::detail {

Dispatcher& Dispatcher::Instance() {
  static Dispatcher dispatcher;
  return dispatcher;
}

Dispatcher::Dispatcher() : _thread([this] { Run(); }) {}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  _thread.join();
}

void Dispatcher::Post(Clock::duration delay, Task task) {
  {
    std::lock_guard lock(_mutex);
    _tasks.emplace(std::pair{Clock::now() + delay, _next_sequence++}, std::move(task));
  }
  _wake.notify_all();
}

bool Dispatcher::OnDispatcherThread() const {
  return std::this_thread::get_id() == _thread.get_id();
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
    task();
    lock.lock();
  }
}

void Subscriptions::Add(EventSource source, int message, std::shared_ptr<IEventHandler> handler) {
  std::lock_guard lock(_mutex);
  auto& handlers = _handlers[{source, message}];
  if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) {
    handlers.push_back(std::move(handler));
  }
}

void Subscriptions::Remove(EventSource source, int message,
                           const std::shared_ptr<IEventHandler>& handler) {
  std::lock_guard lock(_mutex);
  const auto found = _handlers.find({source, message});
  if (found == _handlers.end()) return;
  std::erase(found->second, handler);
  if (found->second.empty()) _handlers.erase(found);
}

void Subscriptions::RemoveSource(EventSource source) {
  std::lock_guard lock(_mutex);
  std::erase_if(_handlers, [source](const auto& entry) { return entry.first.first == source; });
}

std::vector<std::shared_ptr<IEventHandler>> Subscriptions::Snapshot(EventSource source,
                                                                    int message) const {
  std::lock_guard lock(_mutex);
  const auto found = _handlers.find({source, message});
  return found == _handlers.end() ? std::vector<std::shared_ptr<IEventHandler>>{} : found->second;
}

void Subscriptions::Deliver(EventSource source, void* sender, int message,
                            const EventParams& params) const {
  for (const auto& handler : Snapshot(source, message)) {
    const auto call = [&](const auto& value) {
      using T = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<T, std::monostate>) {
        handler->EventAction(sender, message);
      } else if constexpr (std::is_same_v<T, int>) {
        handler->EventAction(sender, message, value);
      } else if constexpr (std::is_same_v<T, IntPair>) {
        handler->EventAction(sender, message, value.param, value.param2);
      } else if constexpr (std::is_same_v<T, double>) {
        handler->EventAction(sender, message, value);
      } else {
        handler->EventAction(sender, message, value.param, value.data);
      }
    };
    try {
      std::visit(call, params);
    } catch (const std::exception&) {
      // A failing handler must not stop the library thread or the other subscribers.
    }
  }
}

}  // namespace Kor::detail

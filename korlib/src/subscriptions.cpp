// Subscriptions per event source, and the delivery of one event to them.
#include "subscriptions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

namespace Kor::detail {

namespace {

// Unique across all systems of the process, so that a stale id never names a newer source.
std::atomic<EventSource> g_next_source{1};

// Compares ownership, not addresses, so it needs no lock() and still works when the held handler
// has expired. Two pointers that share ownership count as the same handler.
bool Same(const std::weak_ptr<IEventHandler>& held, const std::shared_ptr<IEventHandler>& handler) {
  return !held.owner_before(handler) && !handler.owner_before(held);
}

// The alternative held by params selects the EventAction overload: no value, one int, two ints, a
// double, or an int with data. A new alternative without its own branch would fall into the last
// one.
void Call(IEventHandler& handler, void* sender, int message, const EventParams& params) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          handler.EventAction(sender, message);
        } else if constexpr (std::is_same_v<T, int>) {
          handler.EventAction(sender, message, value);
        } else if constexpr (std::is_same_v<T, IntPair>) {
          handler.EventAction(sender, message, value.param, value.param2);
        } else if constexpr (std::is_same_v<T, double>) {
          handler.EventAction(sender, message, value);
        } else {
          handler.EventAction(sender, message, value.param, value.data);
        }
      },
      params);
}

// Reports the first few failing handlers; one that fails at every event must not flood the
// standard error of a program that runs for days.
void ReportFailure(const char* what) {
  static std::atomic<int> reported{0};
  constexpr int kMaxReports = 10;
  // The increment hands each caller its own count, so one thread alone prints the tenth report
  // with its closing notice, even when handlers fail on several threads at once.
  const int count = ++reported;
  if (count > kMaxReports) return;
  std::fprintf(stderr, "korlib: an event handler failed: %s%s\n", what,
               count == kMaxReports ? " (further handler failures are not reported)" : "");
}

}  // namespace

// The returned id is the key for Add, Remove, Deliver and Close, and the sender is passed to
// handlers as it was given here.
EventSource Subscriptions::Open(void* sender) {
  const EventSource id = g_next_source++;
  std::lock_guard lock(_mutex);
  _sources[id].sender = sender;
  return id;
}

void Subscriptions::Close(EventSource source) noexcept {
  // Declared outside the locked block so that the weak references are destroyed after the mutex is
  // released.
  std::map<int, std::vector<std::weak_ptr<IEventHandler>>> released;
  {
    std::lock_guard lock(_mutex);
    const auto found = _sources.find(source);
    if (found == _sources.end()) return;
    released.swap(found->second.handlers);
    _sources.erase(found);
  }
}

void Subscriptions::Add(EventSource source, int message,
                        const std::shared_ptr<IEventHandler>& handler) {
  std::lock_guard lock(_mutex);
  const auto found = _sources.find(source);
  if (found == _sources.end()) throw Error("The object's events are no longer available");
  // Creates the message's list on its first subscription.
  auto& handlers = found->second.handlers[message];
  // Handlers that are gone are dropped here, so the list holds at most the live ones.
  std::erase_if(handlers, [](const auto& held) { return held.expired(); });
  // Subscribing the same handler twice to a message keeps one entry, so it is called once per
  // event and a single Remove ends it.
  if (std::none_of(handlers.begin(), handlers.end(),
                   [&](const auto& held) { return Same(held, handler); })) {
    handlers.push_back(handler);
  }
}

// An unknown source or message is ignored, unlike in Add. A delivery that has already copied its
// handlers can still call the removed one.
void Subscriptions::Remove(EventSource source, int message,
                           const std::shared_ptr<IEventHandler>& handler) {
  std::lock_guard lock(_mutex);
  const auto found = _sources.find(source);
  if (found == _sources.end()) return;
  auto& by_message = found->second.handlers;
  const auto list = by_message.find(message);
  if (list == by_message.end()) return;
  std::erase_if(list->second,
                [&](const auto& held) { return held.expired() || Same(held, handler); });
  // Dropping the empty list keeps the map to messages that have entries.
  if (list->second.empty()) by_message.erase(list);
}

void Subscriptions::Deliver(EventSource source, int message, const EventParams& params) const {
  void* sender = nullptr;
  std::vector<std::shared_ptr<IEventHandler>> handlers;
  {
    std::lock_guard lock(_mutex);
    const auto found = _sources.find(source);
    if (found == _sources.end()) return;
    sender = found->second.sender;
    const auto list = found->second.handlers.find(message);
    if (list == found->second.handlers.end()) return;
    for (const auto& held : list->second) {
      // The shared pointer keeps the handler alive until its call is over, even if its owner lets
      // go meanwhile.
      if (auto handler = held.lock()) handlers.push_back(std::move(handler));
    }
  }
  // Runs after the mutex is released, so a handler may itself subscribe or unsubscribe without
  // deadlock. Handlers are called in the order they subscribed.
  for (const auto& handler : handlers) {
    try {
      Call(*handler, sender, message, params);
    } catch (const std::exception& error) {
      ReportFailure(error.what());
    } catch (...) {
      ReportFailure("an exception not derived from std::exception");
    }
  }
}

}  // namespace Kor::detail

// Who listens to which event of which event source of one system. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "backend.h"
#include "korlib/events.h"

namespace Kor::detail {

class Subscriptions {
 public:
  EventSource Open(void* sender);
  // Releases the source's subscriptions; later deliveries to it reach nobody.
  void Close(EventSource source) noexcept;

  // Handlers are held weakly and skipped once gone. Fails for a source that is not open.
  void Add(EventSource source, int message, const std::shared_ptr<IEventHandler>& handler);
  void Remove(EventSource source, int message, const std::shared_ptr<IEventHandler>& handler);

  // Calls every handler of the source subscribed to the message at this moment, without holding
  // any lock while it does. A handler that fails does not stop the others.
  void Deliver(EventSource source, int message, const EventParams& params) const;

 private:
  struct Source {
    void* sender = nullptr;
    std::map<int, std::vector<std::weak_ptr<IEventHandler>>> handlers;
  };

  mutable std::mutex _mutex;
  std::map<EventSource, Source> _sources;
};

}  // namespace Kor::detail

// The event handler interface through which the library reports asynchronous results.
#pragma once

#include <cstdint>
#include <vector>

namespace Kor {

// Implemented by the caller and subscribed to events. The library calls EventAction on one of
// its own threads, never on the thread that subscribed, and never while holding a lock that a
// handler calling back into the library could need.
class IEventHandler {
 public:
  IEventHandler() = default;
  IEventHandler(const IEventHandler&) = delete;
  IEventHandler& operator=(const IEventHandler&) = delete;
  virtual ~IEventHandler() = default;

  virtual void EventAction(void* sender, int message) = 0;
  virtual void EventAction(void* sender, int message, int param) = 0;
  virtual void EventAction(void* sender, int message, int param, int param2) = 0;
  virtual void EventAction(void* sender, int message, double param) = 0;
  virtual void EventAction(void* sender, int message, int param,
                           const std::vector<std::uint8_t>& data) = 0;
};

}  // namespace Kor

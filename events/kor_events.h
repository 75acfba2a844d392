// Turns the device library's event callbacks into records that a thread can wait for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <korlib/events.h>

#include "events/event_record.h"
#include "events/event_ring.h"

namespace orta {

// Thrown by EventWaiter::wait when its time-out passes with nothing queued. Deliberately not a
// Kor::Error, so that callers can tell a quiet device from a failing one.
class EventTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Event ids with the texts that describe them, in the order they are used.
using EventMessages = std::vector<std::pair<int, std::string>>;

// The ids of `messages`, in their order.
std::vector<int> event_ids(const EventMessages& messages);

// Subscribed to events at the device library by its user; queues the events of the ids it
// watches, in arrival order, until a consumer takes them with wait().
//
// One mutex guards the queue: an event is appended under one holding of it, so records leave in
// the order in which their producers took it, across every producing thread. The watched set is
// tested before that, without the lock, against the set as the producer finds it: ids are never
// removed, so an id found watched is still watched at the append, and an event whose id is being
// added at that moment counts as having come just before. The lock thus covers what a plain queue's
// does, and nothing more (docs/performance.md). A taker sleeps on the condition variable, which
// releases the mutex, so a waiting consumer never holds up the library's threads; a producer wakes
// it after letting go of the mutex, and only when one sleeps.
class EventWaiter : public Kor::IEventHandler {
 public:
  EventWaiter();

  // Adds ids to the watched set; ids are never removed.
  void listen_for(const std::vector<int>& messages);

  // Called by the library on its own threads.
  void EventAction(void* sender, int message) override;
  void EventAction(void* sender, int message, int param) override;
  void EventAction(void* sender, int message, int param, int param2) override;
  void EventAction(void* sender, int message, double param) override;
  void EventAction(void* sender, int message, int param,
                   const std::vector<std::uint8_t>& data) override;

  // The oldest queued record, waiting up to `timeout` seconds for one (for ever without a
  // timeout; 0 does not wait). Throws EventTimeout when none came in time.
  EventRecord wait(std::optional<double> timeout = std::nullopt);
  // The same wait, with the time-out as an empty result rather than a failure: for a consumer
  // that waits in short slices, to whom a time-out is the usual outcome and not worth an
  // exception and its text several times a second.
  std::optional<EventRecord> try_wait(double timeout);

 private:
  void _append(EventRecord record);
  std::optional<EventRecord> _take(std::optional<std::chrono::steady_clock::time_point> deadline);
  std::string _timeout_text();

  bool _watching(int message) const;

  std::mutex _lock;  // guards the queue and the count of waiting takers
  std::condition_variable _arrived;
  // Unbounded by design: the consumer keeps it short. A ring of reused slots, so that an event
  // queued and taken allocates nothing (docs/performance.md).
  EventRing _queue;
  int _takers_waiting = 0;

  // The watched ids, sorted: the latest of the sets in _sets, read by producers without a lock.
  std::atomic<const std::vector<int>*> _watched{nullptr};
  std::mutex _listen_lock;  // guards _sets, and orders the calls of listen_for
  // Every set ever published, kept while the waiter lives since a producer may still be reading an
  // older one: one per call of listen_for that added an id, so at most as many as ids are watched.
  std::vector<std::unique_ptr<const std::vector<int>>> _sets;
};

// Waits once for an event of `waiter` and writes one line about it (or about the time-out) on
// standard output. Failures other than the time-out pass to the caller.
void WaitOnEventsThenPrint(EventWaiter& waiter, const EventMessages& event_messages,
                           double timeout = 10.0);

}  // namespace orta

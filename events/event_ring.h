// The event waiter's queue: records in a ring of slots that are reused, oldest first.
#pragma once

#include <cstddef>
#include <vector>

#include "events/event_record.h"

namespace orta {

// A first-in-first-out queue of event records that allocates only when it grows: a record is
// moved into a free slot and moved out of it again, where a deque allocated a block for every few
// records on the appending thread and freed it on the taking one. No lock of its own: the waiter
// holds its lock around every call.
//
// Unbounded, as the waiter's queue must be: a full ring doubles. So that one burst does not keep
// its memory for the waiter's life, a ring that has grown beyond kSlotsKept gives all its slots
// back once it is emptied (release()) and grows again from nothing.
class EventRing {
 public:
  static constexpr std::size_t kFirstSlots = 16;
  static constexpr std::size_t kSlotsKept = 1024;

  bool empty() const { return _size == 0; }
  std::size_t size() const { return _size; }
  std::size_t capacity() const { return _slots.size(); }

  void push(EventRecord&& record);
  // The oldest record; the ring must not be empty.
  EventRecord pop();
  // When the ring is empty and holds more than kSlotsKept slots, hands them over to be freed by
  // the caller, after it lets go of its lock; otherwise an empty vector.
  std::vector<EventRecord> release();

 private:
  void _grow();

  // A power of two in size (or empty), so that a position wraps with a mask.
  std::vector<EventRecord> _slots;
  std::size_t _head = 0;  // the oldest record's slot
  std::size_t _size = 0;
};

}  // namespace orta

// The event waiter's ring of record slots.
#include "events/event_ring.h"

#include <utility>

namespace orta {

void EventRing::push(EventRecord&& record) {
  if (_size == _slots.size()) _grow();
  _slots[(_head + _size) & (_slots.size() - 1)] = std::move(record);
  ++_size;
}

EventRecord EventRing::pop() {
  // A data event's bytes leave with the record: a moved-from vector holds none.
  EventRecord record = std::move(_slots[_head]);
  _head = (_head + 1) & (_slots.size() - 1);
  --_size;
  return record;
}

std::vector<EventRecord> EventRing::release() {
  std::vector<EventRecord> slots;
  if (_size == 0 && _slots.size() > kSlotsKept) {
    slots.swap(_slots);
    _head = 0;
  }
  return slots;
}

// Doubles, moving the records in their order to the start of the new slots.
void EventRing::_grow() {
  std::vector<EventRecord> slots(_slots.empty() ? kFirstSlots : 2 * _slots.size());
  for (std::size_t i = 0; i < _size; ++i) {
    slots[i] = std::move(_slots[(_head + i) & (_slots.size() - 1)]);
  }
  _slots.swap(slots);
  _head = 0;
}

}  // namespace orta

// An event as the waiter queues it: its id and the values that followed the id, held in the record
// itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace orta {

// One value that followed the event id in the callback.
using EventParam = std::variant<int, double, std::vector<std::uint8_t>>;

// The values that followed an event id, in their order. Every form of the library's callback
// carries at most two, so they live in the record rather than on the heap: an event queued and
// taken allocates nothing but a data event's bytes, where a vector of them cost an allocation by
// the library's thread and a free by the taker's (docs/performance.md).
class EventParams {
 public:
  static constexpr std::size_t kCapacity = 2;

  EventParams() = default;
  EventParams(EventParam param) : _values{std::move(param)}, _size(1) {}
  EventParams(EventParam param, EventParam param2)
      : _values{std::move(param), std::move(param2)}, _size(2) {}

  std::size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  const EventParam& operator[](std::size_t i) const { return _values[i]; }
  // Throws std::out_of_range past the values held.
  const EventParam& at(std::size_t i) const {
    if (i >= _size) throw std::out_of_range("No event value at this position");
    return _values[i];
  }
  const EventParam* begin() const { return _values.data(); }
  const EventParam* end() const { return _values.data() + _size; }

  // The values held only: the unused slots hold whatever they were left with.
  bool operator==(const EventParams& other) const {
    if (_size != other._size) return false;
    for (std::size_t i = 0; i < _size; ++i) {
      if (!(_values[i] == other._values[i])) return false;
    }
    return true;
  }

 private:
  std::array<EventParam, kCapacity> _values{};
  std::size_t _size = 0;
};

// An event as the waiter queued it; the sender is not kept.
struct EventRecord {
  int message = 0;
  EventParams params;

  bool operator==(const EventRecord&) const = default;
};

}  // namespace orta

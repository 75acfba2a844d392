// One value (or the failure that stands in for it) handed from one thread to the threads waiting
// for it, each until a deadline of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "net/failure.h"

namespace Kor::Net::detail {

template <typename T>
class Handover {
 public:
  using Clock = std::chrono::steady_clock;

  // The first of Give and Fail settles the handover; later calls change nothing. Neither waits.
  // Owners share it (std::shared_ptr), so the giver may still hold it while it wakes the takers.
  void Give(T value) { Settle(std::move(value)); }
  void Fail(Failure failure) { Settle(std::move(failure)); }

  // The value, a copy for each taker; the failure thrown in the taker's own thread; nullopt when
  // the deadline comes first.
  std::optional<T> WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(_mutex);
    if (!_settled.wait_until(lock, deadline, [&] { return _outcome.index() != 0; })) {
      return std::nullopt;
    }
    if (const auto* failure = std::get_if<Failure>(&_outcome)) failure->Throw();
    return std::get<T>(_outcome);
  }

 private:
  template <typename Outcome>
  void Settle(Outcome&& outcome) {
    {
      std::lock_guard lock(_mutex);
      if (_outcome.index() != 0) return;
      _outcome = std::forward<Outcome>(outcome);
    }
    _settled.notify_all();
  }

  std::mutex _mutex;
  std::condition_variable _settled;
  std::variant<std::monostate, T, Failure> _outcome;
};

}  // namespace Kor::Net::detail

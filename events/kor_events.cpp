// The event waiter: a watched-id filter and a first-in-first-out queue under one lock.
#include "events/kor_events.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "text/number_text.h"

namespace orta {

namespace {

using Clock = std::chrono::steady_clock;

// Longer waits than this are waits without a limit; it keeps the deadline far from the clock's
// overflow.
constexpr double kLongestTimedWait = 1e9;
// A diagnostic line shows at most this many bytes of a byte vector.
constexpr std::size_t kBytesShown = 16;

std::optional<Clock::time_point> deadline_after(std::optional<double> timeout) {
  if (!timeout || *timeout > kLongestTimedWait) {
    return std::nullopt;
  }
  const auto now = Clock::now();
  // A negative or NaN time-out means "do not wait", like 0.
  if (!(*timeout > 0.0)) {
    return now;
  }
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
}

// Bytes as hexadecimal pairs in angle brackets; a long vector shows its start and its size.
std::string bytes_text(const std::vector<std::uint8_t>& data) {
  std::string text = "<";
  const std::size_t shown = std::min(data.size(), kBytesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    if (i > 0) text += ' ';
    text += pair;
  }
  if (shown < data.size()) {
    text += " ... " + std::to_string(data.size()) + " bytes";
  }
  return text + ">";
}

std::string param_text(const EventParam& param) {
  if (const int* integer = std::get_if<int>(&param)) return std::to_string(*integer);
  if (const double* number = std::get_if<double>(&param)) return orta::text::NumberText(*number);
  return bytes_text(std::get<std::vector<std::uint8_t>>(param));
}

std::string params_text(const EventParams& params) {
  std::string text = "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) text += ", ";
    text += param_text(params[i]);
  }
  return text + ")";
}

std::string message_text(const EventMessages& event_messages, int message) {
  for (const auto& [id, text] : event_messages) {
    if (id == message) return text;
  }
  return "Unknown event " + std::to_string(message);
}

}  // namespace

std::vector<int> event_ids(const EventMessages& messages) {
  std::vector<int> ids;
  ids.reserve(messages.size());
  for (const auto& entry : messages) {
    ids.push_back(entry.first);
  }
  return ids;
}

EventWaiter::EventWaiter() : Kor::IEventHandler() {}

void EventWaiter::listen_for(const std::vector<int>& messages) {
  std::lock_guard lock(_listen_lock);
  const std::vector<int>* watched = _watched.load(std::memory_order_relaxed);
  auto next = std::make_unique<std::vector<int>>(watched ? *watched : std::vector<int>{});
  next->insert(next->end(), messages.begin(), messages.end());
  std::sort(next->begin(), next->end());
  next->erase(std::unique(next->begin(), next->end()), next->end());
  if (watched && *next == *watched) return;
  _watched.store(next.get(), std::memory_order_release);
  _sets.push_back(std::move(next));
}

bool EventWaiter::_watching(int message) const {
  const std::vector<int>* watched = _watched.load(std::memory_order_acquire);
  return watched && std::binary_search(watched->begin(), watched->end(), message);
}

void EventWaiter::EventAction(void*, int message) { _append({message, {}}); }

void EventWaiter::EventAction(void*, int message, int param) { _append({message, {param}}); }

void EventWaiter::EventAction(void*, int message, int param, int param2) {
  _append({message, {param, param2}});
}

void EventWaiter::EventAction(void*, int message, double param) { _append({message, {param}}); }

void EventWaiter::EventAction(void*, int message, int param,
                              const std::vector<std::uint8_t>& data) {
  _append({message, {param, data}});
}

// The record is built and tested before the lock is taken, so that the lock covers one append
// whatever the size of the data.
void EventWaiter::_append(EventRecord record) {
  if (!_watching(record.message)) return;
  bool wake = false;
  {
    std::lock_guard lock(_lock);
    _queue.push(std::move(record));
    wake = _takers_waiting > 0;
  }
  // Woken once the lock is free and only when it sleeps: a taker woken under the lock wakes only
  // to wait for the lock, and each wake-up waits for a core on a busy machine
  // (docs/performance.md).
  if (wake) _arrived.notify_one();
}

std::optional<EventRecord> EventWaiter::_take(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(_lock);
  const auto ready = [this] { return !_queue.empty(); };
  ++_takers_waiting;
  bool arrived = true;
  if (!deadline) {
    _arrived.wait(lock, ready);
  } else {
    arrived = _arrived.wait_until(lock, *deadline, ready);
  }
  --_takers_waiting;
  if (!arrived) {
    return std::nullopt;
  }
  EventRecord record = _queue.pop();
  // Freed after the lock, should a burst have grown the ring.
  std::vector<EventRecord> released = _queue.release();
  lock.unlock();
  return record;
}

EventRecord EventWaiter::wait(std::optional<double> timeout) {
  if (std::optional<EventRecord> record = _take(deadline_after(timeout))) {
    return std::move(*record);
  }
  throw EventTimeout(_timeout_text());
}

std::optional<EventRecord> EventWaiter::try_wait(double timeout) {
  return _take(deadline_after(timeout));
}

std::string EventWaiter::_timeout_text() {
  std::string text = "Timeout waiting for any of [";
  if (const std::vector<int>* watched = _watched.load(std::memory_order_acquire)) {
    for (auto id = watched->begin(); id != watched->end(); ++id) {
      if (id != watched->begin()) text += ", ";
      text += std::to_string(*id);
    }
  }
  return text + "]";
}

void WaitOnEventsThenPrint(EventWaiter& waiter, const EventMessages& event_messages,
                           double timeout) {
  EventRecord record;
  try {
    record = waiter.wait(timeout);
  } catch (const EventTimeout&) {
    std::cout << "\u23F1\uFE0F Timed out waiting for events." << std::endl;
    return;
  }
  std::cout << "Event : " << message_text(event_messages, record.message)
            << ", params: " << params_text(record.params) << std::endl;
}

}  // namespace orta

// The reading thread of a group of devices and, for a watched group, its watchdog.
#include "reading_group.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orta::tango_server {

std::chrono::steady_clock::time_point next_reading_start(
    std::chrono::steady_clock::time_point earliest, std::chrono::microseconds period,
    std::chrono::microseconds phase) {
  const auto since_phase =
      std::chrono::ceil<std::chrono::microseconds>(earliest.time_since_epoch()) - phase % period;
  // Rounded up to a whole number of periods (the division rounds towards zero).
  auto periods = since_phase / period;
  if (periods * period < since_phase) ++periods;
  return std::chrono::steady_clock::time_point(phase % period + periods * period);
}

std::chrono::microseconds spread_phase(unsigned index, std::chrono::microseconds period) {
  constexpr double kGoldenInverse = 0.6180339887498949;
  const double fraction = index * kGoldenInverse - static_cast<unsigned>(index * kGoldenInverse);
  return std::chrono::microseconds(static_cast<std::int64_t>(fraction * period.count()));
}

ReadingGroups::ReadingGroups(ReadingGroup::Settings model)
    : _model(std::move(model)), _state(std::make_shared<State>()) {}

std::shared_ptr<ReadingGroup> ReadingGroups::place() {
  std::lock_guard guard(_state->lock);
  std::vector<Place>& places = _state->places;
  std::size_t index = 0;
  std::shared_ptr<ReadingGroup> group;
  for (; index < places.size(); ++index) {
    group = places[index].group.lock();
    if (group && places[index].seats < kDevicesInStep) break;
    group.reset();
  }
  if (!group) {
    // The first place without a group (its last seat gone), else a new one.
    index = 0;
    while (index < places.size() && places[index].seats > 0) ++index;
    if (index == places.size()) places.emplace_back();
    ReadingGroup::Settings settings = _model;
    settings.phase = spread_phase(static_cast<unsigned>(index), _model.period);
    group = std::make_shared<ReadingGroup>(std::move(settings));
    places[index].group = group;
  }
  ++places[index].seats;
  // The seat holds the group; when the device's last copy goes, the seat is freed under the lock
  // and the group, if it was its last seat, ends after it.
  ReadingGroup* const raw = group.get();
  return std::shared_ptr<ReadingGroup>(
      raw, [state = _state, index, held = std::move(group)](ReadingGroup*) {
        std::lock_guard seat_guard(state->lock);
        --state->places[index].seats;
      });
}

ReadingGroup::ReadingGroup(Settings settings) : _settings(std::move(settings)) {
  if (_watched()) {
    _timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    _stop_event = eventfd(0, EFD_CLOEXEC);
    if (_timer < 0 || _stop_event < 0) {
      const int error = errno;
      if (_timer >= 0) close(_timer);
      if (_stop_event >= 0) close(_stop_event);
      throw std::system_error(error, std::generic_category(), "The reading group's watchdog");
    }
  }
  _thread = std::thread([this] { _run(); });
  pthread_setname_np(_thread.native_handle(), _settings.name.c_str());
  if (_watched()) {
    _watchdog = std::thread([this] { _watch(); });
    pthread_setname_np(_watchdog.native_handle(), "orta-watchdog");
  }
}

ReadingGroup::~ReadingGroup() {
  {
    std::lock_guard guard(_lock);
    _stopping = true;
  }
  _work.notify_all();
  _thread.join();
  if (_watched()) {
    const std::uint64_t one = 1;
    // The watchdog ends on the event; a failed write could only mean a full counter.
    while (write(_stop_event, &one, sizeof one) < 0 && errno == EINTR) {
    }
    _watchdog.join();
    close(_timer);
    close(_stop_event);
  }
}

void ReadingGroup::join(GroupMember& member) {
  {
    std::lock_guard guard(_lock);
    _members.push_back(Entry{&member});
    _next_point = Clock::now();
  }
  _work.notify_one();
}

void ReadingGroup::leave(GroupMember& member) {
  std::unique_lock guard(_lock);
  _left.wait(guard, [&] { return _calling != &member; });
  std::erase_if(_members, [&](const Entry& entry) { return entry.member == &member; });
  std::erase(_arrivals, &member);
}

void ReadingGroup::arrived(GroupMember& member) {
  {
    std::lock_guard guard(_lock);
    // At most one entry per member: the list stays within the group's size.
    if (!_find(&member) ||
        std::find(_arrivals.begin(), _arrivals.end(), &member) != _arrivals.end()) {
      return;
    }
    _arrivals.push_back(&member);
  }
  _work.notify_one();
}

void ReadingGroup::wake() {
  {
    std::lock_guard guard(_lock);
    _next_point = Clock::now();
  }
  _work.notify_one();
}

void ReadingGroup::_run() {
  if (_settings.thread_started) _settings.thread_started();
  std::unique_lock guard(_lock);
  while (!_stopping) {
    if (!_arrivals.empty()) {
      std::vector<GroupMember*> arrivals;
      arrivals.swap(_arrivals);
      guard.unlock();
      for (GroupMember* member : arrivals) {
        _guarded(member, [](GroupMember& m) { m.group_finish(); });
      }
      _arm_watchdog(std::chrono::milliseconds(0));
      guard.lock();
      continue;
    }
    const auto now = Clock::now();
    if (now >= _next_point) {
      _rejoin_members();
      std::vector<GroupMember*> members;
      bool rejoin_pending = false;
      for (const Entry& entry : _members) {
        if (!entry.alone) members.push_back(entry.member);
        rejoin_pending = rejoin_pending || entry.alone;
      }
      guard.unlock();
      // A member left on its own is looked at on the cadence of an idle group, to rejoin.
      Turn turn = rejoin_pending ? Turn::Idle : Turn::Elsewhere;
      for (GroupMember* member : members) {
        _guarded(member, [&](GroupMember& m) { turn = std::max(turn, m.group_tick(*this, now)); });
      }
      _arm_watchdog(std::chrono::milliseconds(0));
      guard.lock();
      if (_next_point > now) continue;  // woken meanwhile
      if (turn == Turn::Elsewhere) {
        // Nothing to read for until a member comes or someone listens (wake()): a grouped
        // device's own group does not wake at all.
        _next_point = Clock::time_point::max();
        continue;
      }
      // On the group's point of the period while any member reads, else at the next check for
      // listeners; a first reading out of step is followed by a point at least half a period on.
      const auto earliest =
          Clock::now() +
          (turn == Turn::Reading
               ? std::chrono::duration_cast<Clock::duration>(_settings.period / 2)
               : std::chrono::duration_cast<Clock::duration>(_settings.listening_check));
      _next_point = next_reading_start(earliest, _settings.period, _settings.phase);
      continue;
    }
    if (_next_point == Clock::time_point::max()) {
      _work.wait(guard);
    } else {
      _work.wait_until(guard, _next_point);
    }
  }
  guard.unlock();
  if (_settings.thread_ending) _settings.thread_ending();
}

template <typename Call>
void ReadingGroup::_guarded(GroupMember* member, Call call) {
  {
    std::lock_guard guard(_lock);
    const Entry* entry = _find(member);
    if (!entry || entry->alone) return;
    _calling = member;
    _call_began = Clock::now();
  }
  _arm_watchdog(_settings.overrun);
  call(*member);
  {
    std::lock_guard guard(_lock);
    _calling = nullptr;
    if (_handed_back) {
      _handed_back = false;
      _rejoin_members();
    }
  }
  _left.notify_all();
}

ReadingGroup::Entry* ReadingGroup::_find(GroupMember* member) {
  const auto found = std::find_if(_members.begin(), _members.end(),
                                  [&](const Entry& entry) { return entry.member == member; });
  return found == _members.end() ? nullptr : &*found;
}

void ReadingGroup::_hand_back_all(GroupMember* overran) {
  _handed_back = true;
  for (Entry& entry : _members) {
    if (entry.member == overran) entry.overran = true;
    if (!entry.alone) {
      entry.alone = true;
      entry.member->set_grouped(false);
    }
  }
}

void ReadingGroup::_rejoin_members() {
  if (_handed_back) return;
  for (Entry& entry : _members) {
    if (!entry.alone) continue;
    if (entry.overran && entry.member->made_readings_alone() < _settings.readings_to_rejoin)
      continue;
    entry.overran = false;
    entry.alone = false;
    entry.member->set_grouped(true);
    // Its readings are this group's again from the next point on: now.
    _next_point = std::min(_next_point, Clock::now());
  }
}

void ReadingGroup::_arm_watchdog(std::chrono::milliseconds after) {
  if (!_watched()) return;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(after.count() / 1000);
  when.it_value.tv_nsec = static_cast<long>(after.count() % 1000) * 1'000'000;
  // Cannot fail with a valid descriptor and time.
  timerfd_settime(_timer, 0, &when, nullptr);
}

void ReadingGroup::_watch() {
  pollfd watched[2] = {{_timer, POLLIN, 0}, {_stop_event, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if (watched[0].revents == 0) continue;
    std::uint64_t expired = 0;
    if (read(_timer, &expired, sizeof expired) < 0) continue;
    std::lock_guard guard(_lock);
    // The timer may belong to a call that ended just now and another began: only an overrun
    // of the call under way counts.
    if (_calling && !_handed_back && Clock::now() - _call_began >= _settings.overrun) {
      _hand_back_all(_calling);
    }
  }
}

}  // namespace orta::tango_server

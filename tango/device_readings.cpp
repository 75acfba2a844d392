// One device's routine readings, as a reading group drives them.
#include "device_readings.h"

#include <time.h>

#include <exception>
#include <string>
#include <utility>

#include <korlib/analog_data.h>
#include <korlib/types.h>

#include "push_timing.h"

namespace orta::tango_server {

namespace {

constexpr auto kListeningCheck = std::chrono::seconds(1);

double value_of(const Kor::AnalogDataStr& data, const char* name) {
  const auto found = data.find(name);
  if (found == data.end()) throw Kor::Error(std::string("The reading has no value '") + name + "'");
  return found->second.Value();
}

}  // namespace

DeviceReadings::DeviceReadings(Settings settings, DeviceConnection& connection, ReadingSink& sink)
    : _settings(std::move(settings)),
      _connection(connection),
      _sink(sink),
      _grouped(_settings.group != nullptr) {
  ReadingGroup::Settings own;
  own.period = _settings.period;
  own.phase = _settings.phase;
  own.overrun = std::chrono::milliseconds(0);  // a group of one has no one to hand back to
  own.listening_check = kListeningCheck;
  own.name = "orta-device";
  own.thread_started = [&sink] { sink.thread_started(); };
  own.thread_ending = [&sink] { sink.thread_ending(); };
  _own = std::make_shared<ReadingGroup>(std::move(own));
}

DeviceReadings::~DeviceReadings() { stop(); }

void DeviceReadings::start() {
  _own->join(*this);
  if (_settings.group) _settings.group->join(*this);
}

void DeviceReadings::stop() {
  std::shared_ptr<ReadingGroup> own;
  {
    std::lock_guard guard(_lock);
    if (_stopped) return;
    _stopped = true;
    own = std::move(_own);
  }
  _new_reading.notify_all();
  if (_settings.group) _settings.group->leave(*this);
  own->leave(*this);
}

std::shared_ptr<ReadingGroup> DeviceReadings::_driver() const {
  std::lock_guard guard(_lock);
  if (_stopped) return nullptr;
  return _grouped ? _settings.group : _own;
}

void DeviceReadings::reported(int message) {
  const auto now = std::chrono::system_clock::now();
  {
    std::lock_guard guard(_lock);
    // An event of an earlier reading, after its time-out, is not this reading's.
    if (!_under_way) return;
    _report = Report{message, now, ++_reports};
  }
  if (const auto driver = _driver()) driver->arrived(*this);
}

void DeviceReadings::condition_changed() {
  if (const auto driver = _driver()) driver->arrived(*this);
}

void DeviceReadings::forget_reading() {
  std::lock_guard guard(_lock);
  _under_way = false;
  _reading_vco.reset();
  _report.reset();
}

std::optional<Reading> DeviceReadings::latest() const {
  std::lock_guard guard(_lock);
  return _latest;
}

void DeviceReadings::note_interest() {
  bool was_idle = false;
  {
    std::lock_guard guard(_lock);
    const auto now = Clock::now();
    was_idle = _interest_until < now;
    _interest_until = now + _settings.interest_span;
  }
  if (!was_idle) return;
  if (const auto driver = _driver()) driver->wake();
}

std::optional<Reading> DeviceReadings::wait_for_reading(std::uint64_t after,
                                                        std::chrono::milliseconds limit) {
  note_interest();
  std::unique_lock guard(_lock);
  _new_reading.wait_for(guard, limit,
                        [&] { return _stopped || (_latest && _latest->sequence > after); });
  if (_latest && _latest->sequence > after) return _latest;
  return std::nullopt;
}

Turn DeviceReadings::group_tick(const ReadingGroup& group, Clock::time_point now) {
  bool overdue = false;
  bool check_due = false;
  {
    std::lock_guard guard(_lock);
    if (_stopped || &group != (_grouped ? _settings.group.get() : _own.get())) {
      return Turn::Elsewhere;
    }
    if (_under_way && !_report && now - _started >= _settings.limit) {
      _under_way = false;
      _reading_vco.reset();
      overdue = true;
    }
    check_due = now >= _next_listening_check;
  }
  if (overdue) {
    _connection.set_condition(Health::Alarm, "No reading from the device within " +
                                                 std::to_string(_settings.limit.count()) + " ms");
  }
  if (check_due) {
    const bool listening = _sink.listening();
    std::lock_guard guard(_lock);
    _next_listening_check = now + kListeningCheck;
    if (listening) _interest_until = std::max(_interest_until, now + _settings.interest_span);
  }
  // Asked before the lock: the connection's lock is never taken under this one.
  std::shared_ptr<Kor::VCO> vco = _connection.vco();
  bool reads = false;
  {
    std::lock_guard guard(_lock);
    const bool interested = _interest_until > now;
    if (interested && vco && !_under_way) {
      // Under way before the library is asked, whose event may come at once.
      _report.reset();
      _under_way = true;
      _started = now;
      _reading_vco = vco;
    } else {
      vco.reset();
    }
    reads = interested || _under_way;
  }
  if (vco) {
    try {
      vco->ReadVoltageInput();
    } catch (const std::exception& failure) {
      _not_started(vco, failure);
    }
  }
  return reads ? Turn::Reading : Turn::Idle;
}

void DeviceReadings::_not_started(const std::shared_ptr<Kor::VCO>& vco,
                                  const std::exception& failure) {
  {
    std::lock_guard guard(_lock);
    if (_reading_vco == vco) {
      _under_way = false;
      _reading_vco.reset();
      _report.reset();
    }
  }
  if (dynamic_cast<const Kor::ConnectionLost*>(&failure)) {
    // The worker drops the connection, if it is still this one.
    _connection.report_lost(failure.what(), vco.get());
  } else {
    _connection.set_condition(Health::Alarm, failure.what());
  }
}

void DeviceReadings::group_finish() {
  _hand_on_condition();
  // Whichever group was told of the report takes it, once.
  std::optional<Report> report;
  std::shared_ptr<Kor::VCO> vco;
  {
    std::lock_guard guard(_lock);
    if (!_report) return;
    report.swap(_report);
    vco = std::move(_reading_vco);
    _under_way = false;
    if (!_grouped) ++_readings_alone;
  }
  if (vco) _finish(*report, vco);
}

void DeviceReadings::_finish(const Report& report, const std::shared_ptr<Kor::VCO>& vco) {
  if (report.message != Kor::MessageId(Kor::VCOEvents::VCO_UPDATE_AVAILABLE)) {
    _connection.set_condition(Health::Alarm,
                              "The device could not read its inputs (VCO_READ_FAILED)");
    return;
  }
  try {
    const Kor::AnalogDataStr data = vco->GetVoltageInputDataStr();
    Reading reading{value_of(data, Kor::kVoltageInputChA),
                    value_of(data, Kor::kVoltageInputChB),
                    value_of(data, Kor::kProcessedValueChA),
                    value_of(data, Kor::kProcessedValueChB),
                    report.time,
                    report.sequence};
    bool publishes = false;
    {
      std::lock_guard guard(_lock);
      // A reading that a group fetched late, after the device's own group went on without it,
      // is older than the latest: dropped, so that events keep their order.
      if (_latest && _latest->sequence > report.sequence) return;
      _latest = reading;
      // Another thread in the sink with an older reading (a group's thread held up there while
      // the device's own group went on) hands this one on after its own: only the newest waits.
      if (_publishing) {
        _waiting = reading;
      } else {
        _publishing = publishes = true;
      }
    }
    _new_reading.notify_all();
    // The new state before the values it lets through.
    if (_connection.recover()) _hand_on_condition();
    if (publishes) _publish_in_order(std::move(reading));
  } catch (const Kor::ConnectionLost& failure) {
    _connection.report_lost(failure.what(), vco.get());
  } catch (const std::exception& failure) {
    _connection.set_condition(Health::Alarm, failure.what());
  }
}

void DeviceReadings::_publish_in_order(Reading reading) {
  for (;;) {
    _publish(reading);
    std::lock_guard guard(_lock);
    if (!_waiting) {
      _publishing = false;
      return;
    }
    reading = std::move(*_waiting);
    _waiting.reset();
  }
}

void DeviceReadings::_hand_on_condition() {
  if (const auto condition = _connection.changed_condition()) _sink.condition_changed(*condition);
}

void DeviceReadings::_publish(const Reading& reading) {
  if (!push_timing::enabled()) {
    _sink.publish(reading);
    return;
  }
  const auto cpu_now = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto cpu_start = cpu_now();
  const auto start = std::chrono::system_clock::now();
  _sink.publish(reading);
  const auto end = std::chrono::system_clock::now();
  push_timing::record(start - reading.time, end - reading.time, cpu_now() - cpu_start);
}

void DeviceReadings::set_grouped(bool grouped) {
  std::shared_ptr<ReadingGroup> own;
  {
    std::lock_guard guard(_lock);
    _grouped = grouped;
    if (grouped || _stopped) return;
    _readings_alone = 0;
    own = _own;
  }
  // Handed back: its own group reads from now on, and takes a report or a change of the
  // condition that came meanwhile.
  own->wake();
  own->arrived(*this);
}

unsigned DeviceReadings::made_readings_alone() {
  std::lock_guard guard(_lock);
  return _readings_alone;
}

}  // namespace orta::tango_server

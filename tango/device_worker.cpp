// The worker and publishing threads of one Orta system.
#include "device_worker.h"

#include <pthread.h>
#include <time.h>

#include <exception>
#include <utility>
#include <vector>

#include <korlib/analog_data.h>
#include <korlib/events.h>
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

// Everything the threads share, behind one mutex. The library's event handler holds it too, so
// an event that arrives while the worker goes away finds it still there.
struct DeviceWorker::Mailbox {
  std::mutex lock;
  std::condition_variable work;     // the worker waits here
  std::condition_variable publish;  // the publisher waits here
  std::condition_variable reading;  // callers waiting for a fresh reading
  bool stopping = false;
  std::deque<Pending> jobs;
  Condition condition;
  // Changes of the condition counted, and the count when the sink was last told.
  std::uint64_t condition_changes = 0;
  std::uint64_t condition_published = 0;
  // Under the lock: true when the condition changed.
  bool set_condition(Health health, std::string status) {
    if (condition.health == health && condition.status == status) return false;
    condition = {health, std::move(status)};
    ++condition_changes;
    return true;
  }
  std::optional<Reading> latest;
  // The reading under way: started by the worker, fetched by the publisher once the library's
  // event for it came, with the VCO it was started on.
  bool reading_under_way = false;
  Clock::time_point reading_started{};
  std::shared_ptr<Kor::VCO> reading_vco;
  // The report (message, time) of the reading under way, numbered in the order reports came.
  struct Report {
    int message;
    std::chrono::system_clock::time_point time;
    std::uint64_t sequence;
  };
  std::optional<Report> vco_event;
  std::uint64_t reports = 0;
  // The publisher found the connection lost while fetching a reading on this VCO: the worker
  // drops the connection if it is still that one.
  std::optional<std::pair<std::string, const Kor::VCO*>> connection_lost;
  // The connected system's VCO, for the group to start readings with.
  std::shared_ptr<Kor::VCO> vco;
  // The group makes the readings (the worker and the publisher leave them to it).
  bool grouped = false;
  // Readings the publishing thread ended since the group last handed the device back.
  unsigned readings_alone = 0;
  Clock::time_point next_listening_check{};  // the group's, for this device
  Clock::time_point interest_until{};
  std::string controller_firmware;
  std::string synthesiser_firmware;
  std::string port;         // the port in use
  std::string wanted_port;  // the port asked for
  bool reconnect = false;
};

namespace {

// Hands the VCO events of readings to the worker thread.
class VcoEvents : public Kor::IEventHandler {
 public:
  using Post = std::function<void(int)>;
  explicit VcoEvents(Post post) : _post(std::move(post)) {}
  void EventAction(void*, int message) override { _post(message); }
  void EventAction(void*, int message, int) override { _post(message); }
  void EventAction(void*, int message, int, int) override { _post(message); }
  void EventAction(void*, int message, double) override { _post(message); }
  void EventAction(void*, int message, int, const std::vector<std::uint8_t>&) override {
    _post(message);
  }

 private:
  Post _post;
};

}  // namespace

DeviceWorker::DeviceWorker(Settings settings, ReadingSink& sink)
    : _settings(std::move(settings)), _sink(sink), _mailbox(std::make_shared<Mailbox>()) {
  _mailbox->condition = {
      Health::Connecting,
      "Connecting to " +
          (_settings.port.empty() ? std::string("the first Orta found") : _settings.port)};
  _mailbox->port = _settings.port;
  _mailbox->wanted_port = _settings.port;
  std::weak_ptr<Mailbox> mailbox = _mailbox;
  std::weak_ptr<ReadingGroup> group = _settings.group;
  GroupMember* member = this;
  _vco_handler = std::make_shared<VcoEvents>([mailbox, group, member](int message) {
    const auto box = mailbox.lock();
    if (!box) return;
    const auto now = std::chrono::system_clock::now();
    bool grouped = false;
    {
      std::lock_guard guard(box->lock);
      // An event of an earlier reading, after its time-out, is not this reading's.
      if (!box->reading_under_way) return;
      box->vco_event = Mailbox::Report{message, now, ++box->reports};
      grouped = box->grouped;
    }
    // A member that left is ignored by the group, which keeps the pointer as a key only.
    const auto reading_group = grouped ? group.lock() : nullptr;
    if (reading_group) {
      reading_group->arrived(*member);
    } else {
      box->publish.notify_one();
    }
  });
  // Grouped before the threads start, so that even the first reading is the group's.
  if (_settings.group) _settings.group->join(*this);
  try {
    _worker = std::thread([this] { _work(); });
    _publisher = std::thread([this] { _publish_loop(); });
  } catch (...) {
    // No destructor follows a failed constructor: the group must not keep this member.
    if (_settings.group) _settings.group->leave(*this);
    if (_worker.joinable()) {
      {
        std::lock_guard guard(_mailbox->lock);
        _mailbox->stopping = true;
      }
      _mailbox->work.notify_all();
      _worker.join();
    }
    throw;
  }
  // Named so that top -H and the timing script tell them from Tango's and the library's threads.
  pthread_setname_np(_worker.native_handle(), "orta-worker");
  pthread_setname_np(_publisher.native_handle(), "orta-publisher");
}

DeviceWorker::~DeviceWorker() {
  if (_settings.group) _settings.group->leave(*this);
  {
    std::lock_guard guard(_mailbox->lock);
    _mailbox->stopping = true;
  }
  _mailbox->work.notify_all();
  _mailbox->publish.notify_all();
  _mailbox->reading.notify_all();
  _worker.join();
  _publisher.join();
  // Jobs that never ran end with a failure for whoever still waits.
  for (Pending& pending : _mailbox->jobs) {
    pending.result.set_value(
        Outcome::Failed(pending.operation, "The device server is stopping this device"));
  }
}

Outcome DeviceWorker::run(const std::string& operation, Job job, std::chrono::milliseconds limit,
                          bool needs_device) {
  std::future<Outcome> result;
  {
    std::lock_guard guard(_mailbox->lock);
    if (_mailbox->stopping) {
      return Outcome::Failed(operation, "The device server is stopping this device");
    }
    const Health health = _mailbox->condition.health;
    if (needs_device && (health == Health::Fault || health == Health::Connecting)) {
      return Outcome::Failed(operation, _mailbox->condition.status);
    }
    if (_mailbox->jobs.size() >= _settings.queue_bound) {
      return Outcome::Failed(operation,
                             "The device is busy: " + std::to_string(_settings.queue_bound) +
                                 " operations are waiting for it");
    }
    Pending pending{operation, std::move(job), needs_device, {}};
    result = pending.result.get_future();
    _mailbox->jobs.push_back(std::move(pending));
  }
  _mailbox->work.notify_one();
  if (result.wait_for(limit) != std::future_status::ready) {
    const auto seconds = std::chrono::duration<double>(limit).count();
    return Outcome::Failed(operation, "The device did not finish " + operation + " within " +
                                          std::to_string(seconds).substr(0, 4) +
                                          " s; it goes on in the background");
  }
  return result.get();
}

Condition DeviceWorker::condition() const {
  std::lock_guard guard(_mailbox->lock);
  return _mailbox->condition;
}

std::optional<Reading> DeviceWorker::latest() const {
  std::lock_guard guard(_mailbox->lock);
  return _mailbox->latest;
}

void DeviceWorker::note_interest() {
  bool was_idle = false;
  bool grouped = false;
  {
    std::lock_guard guard(_mailbox->lock);
    const auto now = Clock::now();
    was_idle = _mailbox->interest_until < now;
    _mailbox->interest_until = now + _settings.interest_span;
    grouped = _mailbox->grouped;
  }
  if (!was_idle) return;
  if (grouped) {
    _settings.group->wake();
  } else {
    _mailbox->work.notify_one();
  }
}

std::optional<Reading> DeviceWorker::wait_for_reading(std::uint64_t after,
                                                      std::chrono::milliseconds limit) {
  note_interest();
  std::unique_lock guard(_mailbox->lock);
  _mailbox->reading.wait_for(guard, limit, [&] {
    return _mailbox->stopping || (_mailbox->latest && _mailbox->latest->sequence > after);
  });
  if (_mailbox->latest && _mailbox->latest->sequence > after) return _mailbox->latest;
  return std::nullopt;
}

void DeviceWorker::reconnect(std::string port) {
  {
    std::lock_guard guard(_mailbox->lock);
    _mailbox->wanted_port = std::move(port);
    _mailbox->reconnect = true;
    _mailbox->set_condition(
        Health::Connecting,
        "Connecting to " + (_mailbox->wanted_port.empty() ? std::string("the first Orta found")
                                                          : _mailbox->wanted_port));
  }
  _mailbox->work.notify_one();
  _condition_changed();
}

std::string DeviceWorker::controller_firmware() const {
  std::lock_guard guard(_mailbox->lock);
  return _mailbox->controller_firmware;
}

std::string DeviceWorker::synthesiser_firmware() const {
  std::lock_guard guard(_mailbox->lock);
  return _mailbox->synthesiser_firmware;
}

std::string DeviceWorker::port() const {
  std::lock_guard guard(_mailbox->lock);
  return _mailbox->port;
}

void DeviceWorker::_work() {
  std::unique_lock guard(_mailbox->lock);
  while (!_mailbox->stopping) {
    const auto now = Clock::now();
    if (_mailbox->reconnect) {
      _mailbox->reconnect = false;
      _mailbox->reading_under_way = false;
      _mailbox->reading_vco.reset();
      _mailbox->vco.reset();
      _mailbox->vco_event.reset();
      guard.unlock();
      _session.reset();
      _next_connect = now;
      guard.lock();
      continue;
    }
    if (_mailbox->connection_lost) {
      const auto [text, vco] = std::move(*_mailbox->connection_lost);
      _mailbox->connection_lost.reset();
      guard.unlock();
      if (_session && _session->vco.get() == vco) _lose_connection(text);
      guard.lock();
      continue;
    }
    if (!_session && now >= _next_connect) {
      guard.unlock();
      const bool connected = _connect();
      guard.lock();
      if (!connected) _next_connect = Clock::now() + _settings.reconnect_period;
      continue;
    }
    if (!_mailbox->jobs.empty()) {
      Pending pending = std::move(_mailbox->jobs.front());
      _mailbox->jobs.pop_front();
      guard.unlock();
      _run_job(pending);
      guard.lock();
      continue;
    }
    // While grouped, the group starts the readings and ends overdue ones.
    const bool own_readings = !_mailbox->grouped;
    const bool under_way = own_readings && _mailbox->reading_under_way && !_mailbox->vco_event;
    if (_session && under_way && now - _mailbox->reading_started >= _settings.reading_limit) {
      _mailbox->reading_under_way = false;
      _mailbox->reading_vco.reset();
      guard.unlock();
      _set_condition(Health::Alarm, "No reading from the device within " +
                                        std::to_string(_settings.reading_limit.count()) + " ms");
      guard.lock();
      continue;
    }
    const bool interested = own_readings && _mailbox->interest_until > now;
    if (_session && interested && !_mailbox->reading_under_way && now >= _next_reading) {
      guard.unlock();
      _start_reading(now);
      guard.lock();
      continue;
    }
    // Sleep until the next thing that falls due, or until something is posted. The publisher
    // ends a reading without waking this thread: it looks again when the next one is due.
    Clock::time_point wake = now + std::chrono::seconds(5);
    if (!_session) wake = std::min(wake, _next_connect);
    if (under_way) wake = std::min(wake, _mailbox->reading_started + _settings.reading_limit);
    if (_session && interested) wake = std::min(wake, std::max(_next_reading, now));
    _mailbox->work.wait_until(guard, wake);
  }
  _mailbox->reading_vco.reset();
  _mailbox->vco.reset();
  guard.unlock();
  // Subscriptions end with the system handle; the handle goes with the session.
  _session.reset();
}

bool DeviceWorker::_connect() {
  std::string wanted;
  {
    std::lock_guard guard(_mailbox->lock);
    wanted = _mailbox->wanted_port;
  }
  try {
    Kor::ConnectionList connections;
    Kor::KORSystem system;
    if (wanted.find('/') != std::string::npos) {
      system = connections.Find("TCP", wanted, {});
    } else {
      for (const Kor::KORSystem& found : connections.Scan()) {
        if (wanted.empty() ? found->Synth().Model() == "Orta" : found->ConnPort() == wanted) {
          system = found;
          break;
        }
      }
    }
    if (!system) {
      _set_condition(Health::Fault,
                     wanted.empty() ? "No Orta system found" : "No system found at port " + wanted);
      return false;
    }
    system->Connect();
    if (!system->Synth().IsValid()) {
      _set_condition(Health::Fault,
                     "The synthesiser of " + system->ConnPort() + " reports itself not valid");
      return false;
    }
    Session session{system, std::make_shared<Kor::VCO>(system),
                    std::make_unique<Kor::SignalPath>(system),
                    std::make_unique<Kor::SystemFunc>(system)};
    session.vco->VCOEventSubscribe(Kor::VCOEvents::VCO_UPDATE_AVAILABLE, _vco_handler);
    session.vco->VCOEventSubscribe(Kor::VCOEvents::VCO_READ_FAILED, _vco_handler);
    const std::string controller = system->Ctlr().GetVersion().ToString();
    const std::string synthesiser = system->Synth().GetVersion().ToString();
    const std::string port = system->ConnPort();
    // One phase resync once connected, as the panel sends at start-up. Its failure leaves the
    // connection up (the panel reports it and goes on) and shows in the status.
    std::string connected = "Connected to " + port;
    try {
      session.sp->PhaseResync();
    } catch (const Kor::ConnectionLost&) {
      throw;
    } catch (const std::exception& failure) {
      connected += "; the phase resync after connecting failed: " + std::string(failure.what());
    }
    if (_settings.first_connection && !_first_connection_done) {
      Outcome outcome;
      try {
        outcome = _settings.first_connection(session);
      } catch (const OperationError& failure) {
        if (failure.connection_lost()) throw Kor::ConnectionLost(failure.what());
        outcome = Outcome::Failed(failure.operation(), failure.what());
      }
      _first_connection_done = true;
      if (outcome.failure) {
        connected += "; " + outcome.failure->operation + ": " + outcome.failure->text;
      }
    }
    _session = std::move(session);
    {
      std::lock_guard guard(_mailbox->lock);
      _mailbox->vco = _session->vco;
      _mailbox->controller_firmware = controller;
      _mailbox->synthesiser_firmware = synthesiser;
      _mailbox->port = port;
    }
    _set_condition(Health::On, connected);
    return true;
  } catch (const std::exception& failure) {
    _session.reset();
    _set_condition(Health::Fault, failure.what());
    return false;
  }
}

void DeviceWorker::_run_job(Pending& pending) {
  if (pending.needs_device && !_session) {
    pending.result.set_value(Outcome::Failed(pending.operation, condition().status));
    return;
  }
  Session idle;  // jobs that need no device get a session without a system
  Session& session = _session ? *_session : idle;
  Outcome outcome;
  try {
    outcome = pending.job(session);
  } catch (const OperationError& failure) {
    if (failure.connection_lost()) _lose_connection(failure.what());
    outcome = Outcome::Failed(failure.operation(), failure.what());
  } catch (const Kor::ConnectionLost& failure) {
    _lose_connection(failure.what());
    outcome = Outcome::Failed(pending.operation, failure.what());
  } catch (const std::exception& failure) {
    outcome = Outcome::Failed(pending.operation, failure.what());
  }
  pending.result.set_value(std::move(outcome));
}

void DeviceWorker::_start_reading(Clock::time_point now) {
  // The next on this worker's point of the period; a first reading, which starts when someone
  // begins to listen, is followed by the next point at least half a period later.
  _next_reading = next_reading_start(now + _settings.reading_period / 2, _settings.reading_period,
                                     _settings.reading_phase);
  {
    // Under way before the library is asked, whose event may come at once.
    std::lock_guard guard(_mailbox->lock);
    _mailbox->vco_event.reset();
    _mailbox->reading_under_way = true;
    _mailbox->reading_started = now;
    _mailbox->reading_vco = _session->vco;
  }
  try {
    _session->vco->ReadVoltageInput();
  } catch (const std::exception& failure) {
    _reading_not_started(_session->vco, failure);
  }
}

void DeviceWorker::_reading_not_started(const std::shared_ptr<Kor::VCO>& vco,
                                        const std::exception& failure) {
  bool changed = false;
  {
    std::lock_guard guard(_mailbox->lock);
    if (_mailbox->reading_vco == vco) {
      _mailbox->reading_under_way = false;
      _mailbox->reading_vco.reset();
      _mailbox->vco_event.reset();
    }
    if (dynamic_cast<const Kor::ConnectionLost*>(&failure)) {
      // The worker drops the session, if it is still this one.
      _mailbox->connection_lost = std::make_pair(std::string(failure.what()), vco.get());
    } else {
      changed = _mailbox->set_condition(Health::Alarm, failure.what());
    }
  }
  _mailbox->work.notify_one();
  if (changed) _condition_changed();
}

void DeviceWorker::_finish_reading(int message, std::chrono::system_clock::time_point time,
                                   std::uint64_t sequence, const std::shared_ptr<Kor::VCO>& vco) {
  if (message != Kor::MessageId(Kor::VCOEvents::VCO_UPDATE_AVAILABLE)) {
    _set_condition(Health::Alarm, "The device could not read its inputs (VCO_READ_FAILED)");
    return;
  }
  try {
    const Kor::AnalogDataStr data = vco->GetVoltageInputDataStr();
    Reading reading{value_of(data, Kor::kVoltageInputChA),
                    value_of(data, Kor::kVoltageInputChB),
                    value_of(data, Kor::kProcessedValueChA),
                    value_of(data, Kor::kProcessedValueChB),
                    time,
                    sequence};
    bool recovered = false;
    {
      std::lock_guard guard(_mailbox->lock);
      // A reading that the group fetched late, after the device's own threads went on without
      // it, is older than the latest: dropped, so that events keep their order.
      if (_mailbox->latest && _mailbox->latest->sequence > sequence) return;
      _mailbox->latest = reading;
      if (_mailbox->condition.health == Health::Alarm) {
        recovered = _mailbox->set_condition(Health::On, "Connected to " + _mailbox->port);
      }
    }
    _mailbox->reading.notify_all();
    // The new state before the values it lets through.
    if (recovered) _publish_condition();
    _publish(reading);
  } catch (const Kor::ConnectionLost& failure) {
    {
      std::lock_guard guard(_mailbox->lock);
      _mailbox->connection_lost = std::make_pair(std::string(failure.what()), vco.get());
    }
    _mailbox->work.notify_one();
  } catch (const std::exception& failure) {
    _set_condition(Health::Alarm, failure.what());
  }
}

void DeviceWorker::_publish(const Reading& reading) {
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

void DeviceWorker::_lose_connection(const std::string& text) {
  {
    std::lock_guard guard(_mailbox->lock);
    _mailbox->vco.reset();
    _mailbox->reading_under_way = false;
    _mailbox->reading_vco.reset();
    _mailbox->vco_event.reset();
  }
  _session.reset();
  _next_connect = Clock::now() + _settings.reconnect_period;
  _set_condition(Health::Fault, text);
}

void DeviceWorker::_set_condition(Health health, std::string status) {
  {
    std::lock_guard guard(_mailbox->lock);
    if (!_mailbox->set_condition(health, std::move(status))) return;
  }
  _condition_changed();
}

void DeviceWorker::_condition_changed() {
  bool grouped = false;
  {
    std::lock_guard guard(_mailbox->lock);
    grouped = _mailbox->grouped;
  }
  // The group's thread publishes for a grouped device (group_finish), the publishing thread for
  // one on its own.
  if (grouped && _settings.group) {
    _settings.group->arrived(*this);
  } else {
    _mailbox->publish.notify_one();
  }
}

void DeviceWorker::_publish_condition() {
  Condition condition;
  {
    std::lock_guard guard(_mailbox->lock);
    if (_mailbox->condition_published == _mailbox->condition_changes) return;
    _mailbox->condition_published = _mailbox->condition_changes;
    condition = _mailbox->condition;
  }
  _sink.condition_changed(condition);
}

void DeviceWorker::_publish_loop() {
  _sink.thread_started();
  auto next_check = Clock::now();
  Clock::time_point last_reading{};
  std::unique_lock guard(_mailbox->lock);
  while (!_mailbox->stopping) {
    if (!_mailbox->grouped && _mailbox->condition_published != _mailbox->condition_changes) {
      guard.unlock();
      _publish_condition();
      guard.lock();
      continue;
    }
    if (_mailbox->vco_event) {
      last_reading = Clock::now();
      if (!_mailbox->grouped) ++_mailbox->readings_alone;
      guard.unlock();
      _take_reading();
      guard.lock();
      continue;
    }
    if (_mailbox->grouped) {
      // The group checks for listeners; this thread waits until it is handed the device back.
      _mailbox->publish.wait(guard);
      next_check = Clock::now();
      continue;
    }
    if (Clock::now() >= next_check) {
      guard.unlock();
      const bool listening = _sink.listening();
      guard.lock();
      next_check = Clock::now() + kListeningCheck;
      if (listening) {
        const bool was_idle = _mailbox->interest_until < Clock::now();
        _mailbox->interest_until = Clock::now() + _settings.interest_span;
        if (was_idle) _mailbox->work.notify_one();
      }
      continue;
    }
    // While readings come, the check waits for the next one rather than waking this thread.
    const bool readings_come = Clock::now() - last_reading < 2 * _settings.reading_period;
    _mailbox->publish.wait_until(guard, readings_come ? next_check + kListeningCheck : next_check);
  }
  guard.unlock();
  _sink.thread_ending();
}

void DeviceWorker::_take_reading() {
  std::unique_lock guard(_mailbox->lock);
  if (!_mailbox->vco_event) return;
  const Mailbox::Report report = *_mailbox->vco_event;
  std::shared_ptr<Kor::VCO> vco = std::move(_mailbox->reading_vco);
  _mailbox->vco_event.reset();
  _mailbox->reading_under_way = false;
  guard.unlock();
  if (vco) _finish_reading(report.message, report.time, report.sequence, vco);
}

bool DeviceWorker::group_tick(Clock::time_point now) {
  bool overdue = false;
  bool check_due = false;
  {
    std::lock_guard guard(_mailbox->lock);
    if (!_mailbox->grouped || _mailbox->stopping) return false;
    if (_mailbox->reading_under_way && !_mailbox->vco_event &&
        now - _mailbox->reading_started >= _settings.reading_limit) {
      _mailbox->reading_under_way = false;
      _mailbox->reading_vco.reset();
      overdue = true;
    }
    check_due = now >= _mailbox->next_listening_check;
  }
  if (overdue) {
    _set_condition(Health::Alarm, "No reading from the device within " +
                                      std::to_string(_settings.reading_limit.count()) + " ms");
  }
  if (check_due) {
    const bool listening = _sink.listening();
    std::lock_guard guard(_mailbox->lock);
    _mailbox->next_listening_check = now + kListeningCheck;
    if (listening) _mailbox->interest_until = now + _settings.interest_span;
  }
  std::shared_ptr<Kor::VCO> vco;
  bool reads = false;
  {
    std::lock_guard guard(_mailbox->lock);
    if (!_mailbox->grouped) return false;
    const bool interested = _mailbox->interest_until > now;
    if (interested && _mailbox->vco && !_mailbox->reading_under_way) {
      // Under way before the library is asked, whose event may come at once.
      vco = _mailbox->vco;
      _mailbox->vco_event.reset();
      _mailbox->reading_under_way = true;
      _mailbox->reading_started = now;
      _mailbox->reading_vco = vco;
    }
    reads = interested || _mailbox->reading_under_way;
  }
  if (vco) {
    try {
      vco->ReadVoltageInput();
    } catch (const std::exception& failure) {
      _reading_not_started(vco, failure);
    }
  }
  return reads;
}

void DeviceWorker::group_finish() {
  _publish_condition();
  _take_reading();
}

void DeviceWorker::set_grouped(bool grouped) {
  {
    std::lock_guard guard(_mailbox->lock);
    _mailbox->grouped = grouped;
    if (!grouped) _mailbox->readings_alone = 0;
  }
  if (!grouped) {
    // Back to its own threads: the worker starts the readings, the publisher takes a report
    // that came meanwhile.
    _mailbox->work.notify_one();
    _mailbox->publish.notify_one();
  }
}

unsigned DeviceWorker::made_readings_alone() {
  std::lock_guard guard(_mailbox->lock);
  return _mailbox->readings_alone;
}

}  // namespace orta::tango_server

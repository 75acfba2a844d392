// Connecting one Orta system, and its condition.
#include "device_connection.h"

#include <exception>
#include <utility>

namespace orta::tango_server {

namespace {

std::string connecting_to(const std::string& port) {
  return "Connecting to " + (port.empty() ? std::string("the first Orta found") : port);
}

}  // namespace

// The parameter is moved from first, so the other members read `_settings`, which works because
// the class declares it ahead of them. Nothing connects here: `_next_connect` starts at the
// clock's epoch, so the first upkeep() makes an attempt.
DeviceConnection::DeviceConnection(Settings settings)
    : _settings(std::move(settings)),
      _condition{Health::Connecting, connecting_to(_settings.port)},
      _port(_settings.port),
      _wanted_port(_settings.port) {}

Condition DeviceConnection::condition() const {
  std::lock_guard guard(_lock);
  return _condition;
}

bool DeviceConnection::set_condition(Health health, std::string status) {
  if (!_set_condition(health, std::move(status))) return false;
  // Called after the lock is released, so the callback may itself ask for condition() or
  // changed_condition(); the mutex is not recursive.
  if (_settings.condition_changed) _settings.condition_changed();
  return true;
}

bool DeviceConnection::_set_condition(Health health, std::string status) {
  std::lock_guard guard(_lock);
  // A new status under the same health counts as a change too.
  if (_condition.health == health && _condition.status == status) return false;
  _condition = {health, std::move(status)};
  ++_changes;
  return true;
}

bool DeviceConnection::recover() {
  std::string port;
  {
    std::lock_guard guard(_lock);
    // Fault and Connecting are not ended by a reading; those end through _connect().
    if (_condition.health != Health::Alarm) return false;
    port = _port;
  }
  return set_condition(Health::On, "Connected to " + port);
}

std::optional<Condition> DeviceConnection::changed_condition() {
  std::lock_guard guard(_lock);
  // Changes between two calls merge: with 3 changes counted and 1 handed on, the caller gets the
  // newest condition once, and the next call gets nothing. The condition set at construction is
  // not counted.
  if (_changes_handed_on == _changes) return std::nullopt;
  _changes_handed_on = _changes;
  return _condition;
}

std::shared_ptr<Kor::VCO> DeviceConnection::vco() const {
  std::lock_guard guard(_lock);
  // The caller's copy keeps the VCO alive even if the session ends during a call on it.
  return _vco;
}

void DeviceConnection::reconnect(std::string port) {
  std::string status = connecting_to(port);
  {
    std::lock_guard guard(_lock);
    // Requests that come before the next upkeep() merge, and the last port wins.
    _wanted_port = std::move(port);
    _reconnect = true;
  }
  if (_settings.wake_worker) _settings.wake_worker();
  set_condition(Health::Connecting, std::move(status));
}

void DeviceConnection::report_lost(std::string text, const Kor::VCO* vco) {
  {
    std::lock_guard guard(_lock);
    // The pointer is kept for comparison and is not dereferenced, so it may outlive its VCO.
    _lost = std::make_pair(std::move(text), vco);
  }
  if (_settings.wake_worker) _settings.wake_worker();
}

std::string DeviceConnection::controller_firmware() const {
  std::lock_guard guard(_lock);
  return _controller_firmware;
}

std::string DeviceConnection::synthesiser_firmware() const {
  std::lock_guard guard(_lock);
  return _synthesiser_firmware;
}

std::string DeviceConnection::port() const {
  std::lock_guard guard(_lock);
  return _port;
}

DeviceConnection::Clock::time_point DeviceConnection::upkeep(Clock::time_point now) {
  bool reconnect = false;
  std::optional<std::pair<std::string, const Kor::VCO*>> lost;
  {
    std::lock_guard guard(_lock);
    // Both requests are taken and cleared under one lock; one that arrives later stays for the
    // next call.
    reconnect = std::exchange(_reconnect, false);
    lost.swap(_lost);
  }
  // A reconnection outranks a reported loss, which is then discarded. A loss counts only if its
  // VCO belongs to the present session, so a late report from an earlier one cannot drop a new
  // connection.
  if (reconnect) {
    _end_session();
    _next_connect = now;
  } else if (lost && _session && _session->vco.get() == lost->second) {
    _lose(lost->first);
  }
  if (!_session && Clock::now() >= _next_connect) {
    // The pause runs from the end of the attempt: with a period of 1000 ms, an attempt begun at 10
    // s that fails after 3 s is repeated from 14 s.
    if (!_connect()) _next_connect = Clock::now() + _settings.reconnect_period;
  }
  return _session ? Clock::time_point::max() : _next_connect;
}

bool DeviceConnection::_connect() {
  std::string wanted;
  {
    std::lock_guard guard(_lock);
    wanted = _wanted_port;
  }
  try {
    Kor::ConnectionList connections;
    Kor::KORSystem system;
    // A port containing a slash is looked up over TCP without a scan; any other must equal a
    // scanned port exactly. The model is checked only when no port was given.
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
      set_condition(Health::Fault,
                    wanted.empty() ? "No Orta system found" : "No system found at port " + wanted);
      return false;
    }
    system->Connect();
    if (!system->Synth().IsValid()) {
      set_condition(Health::Fault,
                    "The synthesiser of " + system->ConnPort() + " reports itself not valid");
      return false;
    }
    Session session{system, std::make_shared<Kor::VCO>(system),
                    std::make_unique<Kor::SignalPath>(system),
                    std::make_unique<Kor::SystemFunc>(system)};
    // Subscribed before `_vco` is set below, so the reading threads cannot start a reading whose
    // event would go unheard.
    if (_settings.reading_events) {
      session.vco->VCOEventSubscribe(Kor::VCOEvents::VCO_UPDATE_AVAILABLE,
                                     _settings.reading_events);
      session.vco->VCOEventSubscribe(Kor::VCOEvents::VCO_READ_FAILED, _settings.reading_events);
    }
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
        // Rethrown to reach the outer handler before the flag is set, so the job runs again on the
        // next connection. A failure without a loss sets the flag and is not retried.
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
      // Set together and before the condition turns On, so a client that sees On finds the VCO and
      // versions in place.
      std::lock_guard guard(_lock);
      _vco = _session->vco;
      _controller_firmware = controller;
      _synthesiser_firmware = synthesiser;
      _port = port;
    }
    set_condition(Health::On, connected);
    return true;
  } catch (const std::exception& failure) {
    _session.reset();
    set_condition(Health::Fault, failure.what());
    return false;
  }
}

Outcome DeviceConnection::run(const std::string& operation, const Job& job, bool needs_device) {
  // The caller gets the present status as the failure's text, such as "No Orta system found".
  if (needs_device && !_session) return Outcome::Failed(operation, condition().status);
  Session idle;  // jobs that need no device get a session without a system
  Session& session = _session ? *_session : idle;
  try {
    return job(session);
  } catch (const OperationError& failure) {
    // _lose() destroys the session that `session` refers to, so nothing may use it afterwards.
    if (failure.connection_lost()) _lose(failure.what());
    return Outcome::Failed(failure.operation(), failure.what());
  } catch (const Kor::ConnectionLost& failure) {
    _lose(failure.what());
    return Outcome::Failed(operation, failure.what());
  } catch (const std::exception& failure) {
    return Outcome::Failed(operation, failure.what());
  }
}

// Leaves the condition as it is and does not prevent reconnecting: a later upkeep() would connect
// again.
void DeviceConnection::close() { _end_session(); }

void DeviceConnection::_end_session() {
  {
    std::lock_guard guard(_lock);
    // Withdrawn first so that no new reading starts on it, then the callback runs without the
    // lock, and the system's objects go last.
    _vco.reset();
  }
  if (_session && _settings.session_ended) _settings.session_ended();
  _session.reset();
}

void DeviceConnection::_lose(const std::string& text) {
  _end_session();
  _next_connect = Clock::now() + _settings.reconnect_period;
  set_condition(Health::Fault, text);
}

}  // namespace orta::tango_server

// The connection to one Orta system: finding and connecting it (again after a loss, or to another
// port when asked), its objects for the device's operations, and its condition (health and
// status) as clients see it. The worker thread connects and runs operations; any thread reads the
// condition and reports a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <korlib/connection.h>
#include <korlib/events.h>
#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "job_queue.h"
#include "workflows/step_failure.h"

namespace orta::tango_server {

// The device objects of one connected system. Used on the worker thread only, except the VCO,
// which the reading threads share to make readings (the library allows calls from several
// threads).
struct Session {
  Kor::KORSystem system;
  std::shared_ptr<Kor::VCO> vco;
  std::unique_ptr<Kor::SignalPath> sp;
  std::unique_ptr<Kor::SystemFunc> sysf;
};

enum class Health { Connecting, On, Alarm, Fault };

struct Condition {
  Health health = Health::Connecting;
  std::string status;
};

// A library operation that failed inside a job, with the operation's name; the worker reports
// it under that name and counts the connection as lost when the library said so. The shared
// workflows fail the same way.
using OperationError = orta::StepFailure;

class DeviceConnection {
 public:
  using Clock = std::chrono::steady_clock;
  using Job = std::function<Outcome(Session&)>;

  struct Settings {
    // A port as the library's scan lists it; empty: the first Orta a scan finds.
    std::string port;
    // Between attempts to connect while the system cannot be reached.
    std::chrono::milliseconds reconnect_period{1000};
    // Runs once, right after the first connection's phase resync; a failure it reports is added
    // to the status. A connection lost during it makes the next connection the first.
    Job first_connection;
    // Subscribed to the readings' events of each connected system.
    std::shared_ptr<Kor::IEventHandler> reading_events;
    // The condition changed (called without the connection's lock).
    std::function<void()> condition_changed;
    // The worker should look again (a reconnection asked for, a loss reported).
    std::function<void()> wake_worker;
    // The system in use went away: a reading under way on it will not come.
    std::function<void()> session_ended;
  };

  explicit DeviceConnection(Settings settings);
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Any thread.
  Condition condition() const;
  // Sets the condition; false when it was that already.
  bool set_condition(Health health, std::string status);
  // A reading came: an alarm ends. True when it did.
  bool recover();
  // The condition when it changed since this was last asked, once per change.
  std::optional<Condition> changed_condition();
  // The connected system's VCO; none while not connected.
  std::shared_ptr<Kor::VCO> vco() const;
  // Drops the connection and connects again, to `port` (empty: the first Orta a scan finds).
  void reconnect(std::string port);
  // The connection broke in a call on `vco`: dropped if it is still the one in use.
  void report_lost(std::string text, const Kor::VCO* vco);
  std::string controller_firmware() const;
  std::string synthesiser_firmware() const;
  // The port of the system in use (the one found when the setting was empty).
  std::string port() const;

  // The worker thread only. Drops a connection asked to go or found lost, connects when due;
  // returns when to look again.
  Clock::time_point upkeep(Clock::time_point now);
  // Runs an operation with the system's objects; a job that needs the device fails while it is
  // not connected. A loss the library reports drops the connection.
  Outcome run(const std::string& operation, const Job& job, bool needs_device);
  // Ends the session: subscriptions end with the system handle.
  void close();

 private:
  bool _connect();
  void _end_session();
  void _lose(const std::string& text);
  bool _set_condition(Health health, std::string status);

  const Settings _settings;

  mutable std::mutex _lock;
  Condition _condition;
  // Changes of the condition counted, and the count when it was last handed on.
  std::uint64_t _changes = 0;
  std::uint64_t _changes_handed_on = 0;
  std::shared_ptr<Kor::VCO> _vco;
  std::string _controller_firmware;
  std::string _synthesiser_firmware;
  std::string _port;         // the port in use
  std::string _wanted_port;  // the port asked for
  bool _reconnect = false;
  std::optional<std::pair<std::string, const Kor::VCO*>> _lost;

  // Worker thread only.
  std::optional<Session> _session;
  Clock::time_point _next_connect{};
  bool _first_connection_done = false;
};

}  // namespace orta::tango_server

// One Orta system as the Tango device server sees it: a thread of its own that connects and runs
// the device's commands one at a time, and readings of its inputs at 5 Hz while anyone listens,
// fetched once the library reports them and handed on. The readings are its group's
// (reading_group.h) while its calls end in time, else its own: the worker starts them and a second
// thread fetches them. Free of Tango, so that its threads can be tested alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <korlib/connection.h>
#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "reading_group.h"
#include "workflows/step_failure.h"

namespace orta::tango_server {

// The device objects of one connected system. Used on the worker thread only, except the VCO,
// which the publishing and group threads share to make readings (the library allows calls from
// several threads).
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

// One reading of the analogue inputs, in percent, with the time its data became available.
struct Reading {
  double voltage_a = 0.0;
  double voltage_b = 0.0;
  double processed_a = 0.0;
  double processed_b = 0.0;
  std::chrono::system_clock::time_point time;
  std::uint64_t sequence = 0;
};

// What a failed operation reports: the operation it was and the library's own text.
struct Failure {
  std::string operation;
  std::string text;
};

// A library operation that failed inside a job, with the operation's name; the worker reports
// it under that name and counts the connection as lost when the library said so. The shared
// workflows fail the same way.
using OperationError = orta::StepFailure;

// The end of one operation: a failure, or a text for the caller (empty for most operations).
struct Outcome {
  std::optional<Failure> failure;
  std::string text;

  static Outcome Failed(std::string operation, std::string text) {
    return Outcome{Failure{std::move(operation), std::move(text)}, {}};
  }
};

// Where readings go and who asks whether anyone listens; called on the worker's publishing
// thread only, never with a lock of the worker held.
class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  virtual void publish(const Reading& reading) = 0;
  // True while a client is subscribed to the readings' events.
  virtual bool listening() = 0;
  // The device's condition changed (its health or its status): called with each new one, in
  // order, soon after the change, so that a sink tells its clients of a fault at once.
  virtual void condition_changed(const Condition&) {}
  // Around the publishing thread's life, for a sink that must register its threads.
  virtual void thread_started() {}
  virtual void thread_ending() {}
};

// The first start of a reading at or after `earliest` on the steady clock's grid of `period`
// shifted by `phase`: each worker reads at its own point of the period, however late it woke.
std::chrono::steady_clock::time_point next_reading_start(
    std::chrono::steady_clock::time_point earliest, std::chrono::microseconds period,
    std::chrono::microseconds phase);

// The phase of the `index`-th of a server's groups of devices: the fractional part of index
// times the golden ratio's inverse, of the period. Groups are spread over the period for any
// count without knowing it: each new one falls into one of the widest gaps left.
std::chrono::microseconds spread_phase(unsigned index, std::chrono::microseconds period);

// The devices of one server read in groups of this many at one point of the period, the groups
// spread over it. In step, the threads that all devices share (the library's event thread,
// ZeroMQ's) serve several devices per wake-up: devices spread one by one cost more than twice the
// CPU each. Bursts of a group's 128 events reach a client sooner than all devices' at once: at 50
// devices, a p99 of about 10 ms against 20 to 40 ms (docs/performance.md). One ReadingGroup thread
// makes a group's readings.
constexpr unsigned kDevicesInStep = 16;

class DeviceWorker : private GroupMember {
 public:
  struct Settings {
    // A port as the library's scan lists it; empty: the first Orta a scan finds.
    std::string port;
    std::chrono::milliseconds reading_period{200};
    // Where in the period the readings start (see next_reading_start), so that the devices of one
    // server do not all read, and push their events, at the same moment.
    std::chrono::microseconds reading_phase{0};
    // A reading that has not ended by then counts as failed.
    std::chrono::milliseconds reading_limit{2000};
    // Between attempts to connect while the system cannot be reached.
    std::chrono::milliseconds reconnect_period{1000};
    // How long a client's read or poll keeps the readings going.
    std::chrono::milliseconds interest_span{3000};
    // Operations that may wait for the worker at once; more are refused at once.
    std::size_t queue_bound = 8;
    // The group that makes this device's readings while its calls end in time (its phase is
    // reading_phase); without, or while handed back, the device's own threads make them.
    std::shared_ptr<ReadingGroup> group;
    // Runs once, right after the first connection's phase resync and before any other job; a
    // failure it reports is added to the status. A lost connection makes the next connection
    // the first.
    std::function<Outcome(Session&)> first_connection;
  };

  // Work that runs on the worker thread with the connected system's objects.
  using Job = std::function<Outcome(Session&)>;

  DeviceWorker(Settings settings, ReadingSink& sink);
  // Stops both threads and waits for them; an operation under way finishes first.
  ~DeviceWorker();
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  // Runs `job` on the worker thread and waits at most `limit` for its end. A job that needs the
  // device fails at once while the system is not connected. A job still waiting or running when
  // the limit passes carries on; the caller gets a failure that says so.
  Outcome run(const std::string& operation, Job job, std::chrono::milliseconds limit,
              bool needs_device = true);

  Condition condition() const;
  // The latest reading, if any was made since the system connected.
  std::optional<Reading> latest() const;
  // A client read or polled: keep reading for the interest span. Returns at once.
  void note_interest();
  // Waits at most `limit` for a reading newer than `after` (sequence numbers of this worker).
  std::optional<Reading> wait_for_reading(std::uint64_t after, std::chrono::milliseconds limit);

  // Drops the connection and connects again, to `port` (empty: the first Orta a scan finds).
  void reconnect(std::string port);

  // Firmware versions of the connected system; empty before the first connection.
  std::string controller_firmware() const;
  std::string synthesiser_firmware() const;
  // The port of the system in use (the one found when the setting was empty).
  std::string port() const;

 private:
  struct Mailbox;
  struct Pending {
    std::string operation;
    Job job;
    bool needs_device = true;
    std::promise<Outcome> result;
  };
  using Clock = std::chrono::steady_clock;

  void _work();
  void _publish_loop();
  // GroupMember, on the group's thread (set_grouped and made_readings_alone on any).
  bool group_tick(Clock::time_point now) override;
  void group_finish() override;
  void set_grouped(bool grouped) override;
  unsigned made_readings_alone() override;
  // Takes the reported reading, if no other thread took it, and ends it.
  void _take_reading();
  // A reading's start on `vco` failed; the reading is no longer under way.
  void _reading_not_started(const std::shared_ptr<Kor::VCO>& vco, const std::exception& failure);
  bool _connect();
  void _run_job(Pending& pending);
  void _start_reading(Clock::time_point now);
  // On the publishing thread or the group's (one reading each).
  void _finish_reading(int message, std::chrono::system_clock::time_point time,
                       std::uint64_t sequence, const std::shared_ptr<Kor::VCO>& vco);
  // Hands a reading to the sink, timing it when the push times are kept (push_timing.h).
  void _publish(const Reading& reading);
  void _set_condition(Health health, std::string status);
  // Wakes the thread that publishes (the group's or the device's own) after a change of the
  // condition; called without the mailbox's lock.
  void _condition_changed();
  // Hands the sink the condition if it changed since it was last handed on.
  void _publish_condition();
  void _lose_connection(const std::string& text);

  const Settings _settings;
  ReadingSink& _sink;
  std::shared_ptr<Mailbox> _mailbox;

  // Worker thread only.
  std::optional<Session> _session;
  std::shared_ptr<Kor::IEventHandler> _vco_handler;
  Clock::time_point _next_reading{};
  Clock::time_point _next_connect{};
  bool _first_connection_done = false;

  std::thread _worker;
  std::thread _publisher;
};

}  // namespace orta::tango_server

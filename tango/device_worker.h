// One Orta system as the Tango device server sees it: its connection (device_connection.h), its
// worker that runs the device's operations one at a time (job_queue.h), and readings of its inputs
// at 5 Hz while anyone listens (device_readings.h), made by its group of devices while its calls
// end in time and else by its own group of one (reading_group.h). Free of Tango, so that its
// threads can be tested alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device_connection.h"
#include "device_readings.h"
#include "job_queue.h"
#include "reading_group.h"

namespace orta::tango_server {

class DeviceWorker {
 public:
  struct Settings {
    // A port as the library's scan lists it; empty: the first Orta a scan finds.
    std::string port;
    std::chrono::milliseconds reading_period{200};
    // Where in the period the readings start (see next_reading_start), so that the devices of one
    // server do not all read, and push their events, at the same moment: the group's phase.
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
    // reading_phase); without, or while handed back, the device's own group of one makes them.
    std::shared_ptr<ReadingGroup> group;
    // Runs once, right after the first connection's phase resync and before any other job; a
    // failure it reports is added to the status. A connection lost during it makes the next
    // connection the first.
    std::function<Outcome(Session&)> first_connection;
  };

  // Work that runs on the worker thread with the connected system's objects.
  using Job = DeviceConnection::Job;

  DeviceWorker(Settings settings, ReadingSink& sink);
  // Stops the readings and the worker and waits for them; an operation under way finishes first.
  ~DeviceWorker();
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  // Runs `job` on the worker thread and waits at most `limit` for its end. A job that needs the
  // device fails at once while the system is not connected. A job still waiting or running when
  // the limit passes carries on; the caller gets a failure that says so.
  Outcome run(const std::string& operation, Job job, std::chrono::milliseconds limit,
              bool needs_device = true);

  Condition condition() const { return _connection.condition(); }
  // The latest reading, if any was made.
  std::optional<Reading> latest() const { return _readings->latest(); }
  // A client read or polled: keep reading for the interest span. Returns at once.
  void note_interest() { _readings->note_interest(); }
  // Waits at most `limit` for a reading newer than `after` (sequence numbers of this device).
  std::optional<Reading> wait_for_reading(std::uint64_t after, std::chrono::milliseconds limit) {
    return _readings->wait_for_reading(after, limit);
  }

  // Drops the connection and connects again, to `port` (empty: the first Orta a scan finds).
  void reconnect(std::string port) { _connection.reconnect(std::move(port)); }

  // Firmware versions of the connected system; empty before the first connection.
  std::string controller_firmware() const { return _connection.controller_firmware(); }
  std::string synthesiser_firmware() const { return _connection.synthesiser_firmware(); }
  // The port of the system in use (the one found when the setting was empty).
  std::string port() const { return _connection.port(); }

 private:
  // Made before the connection, which holds the handler of its reports; used once both exist.
  std::shared_ptr<DeviceReadings> _readings;
  DeviceConnection _connection;
  std::unique_ptr<JobQueue> _jobs;
};

}  // namespace orta::tango_server

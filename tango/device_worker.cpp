// One Orta system's connection, worker and readings, put together.
#include "device_worker.h"

#include <utility>

namespace orta::tango_server {

namespace {

// Reads the settings before the constructor moves first_connection out of them: _readings is
// declared, and so initialised, ahead of _connection.
DeviceReadings::Settings readings_settings(const DeviceWorker::Settings& settings) {
  return {settings.reading_period, settings.reading_phase, settings.reading_limit,
          settings.interest_span, settings.group};
}

}  // namespace

DeviceWorker::DeviceWorker(Settings settings, ReadingSink& sink)
    : _readings(std::make_shared<DeviceReadings>(readings_settings(settings), _connection, sink)),
      _connection(DeviceConnection::Settings{
          .port = settings.port,
          .reconnect_period = settings.reconnect_period,
          .first_connection = std::move(settings.first_connection),
          .reading_events = std::make_shared<ReadingEvents>(_readings),
          .condition_changed = [this] { _readings->condition_changed(); },
          .wake_worker =
              [this] {
                // Null until the constructor's body has made the queue. The worker's loop opens
                // with an upkeep of its own, so the first connection needs no wake.
                if (_jobs) _jobs->wake();
              },
          .session_ended = [this] { _readings->forget_reading(); },
      }) {
  // Joined before the worker connects, so that its first condition is handed on.
  _readings->start();
  try {
    _jobs = std::make_unique<JobQueue>(
        settings.queue_bound,
        [this](JobQueue::Clock::time_point now) { return _connection.upkeep(now); },
        [this] { _connection.close(); });
  } catch (...) {
    // No destructor follows a failed constructor: the groups must not keep this device.
    _readings->stop();
    throw;
  }
}

// The queue's stop joins the worker, whose last act is to close the connection. That may still
// call into _readings, so both members must outlive the join.
DeviceWorker::~DeviceWorker() {
  _readings->stop();
  _jobs->stop();
}

Outcome DeviceWorker::run(const std::string& operation, Job job, std::chrono::milliseconds limit,
                          bool needs_device) {
  const Condition now = _connection.condition();
  // A refusal here takes no place in the queue. The condition may change while the job waits, so
  // needs_device also goes on to the connection.
  if (needs_device && (now.health == Health::Fault || now.health == Health::Connecting)) {
    return Outcome::Failed(operation, now.status);
  }
  // The closure owns the operation's name and the job, since the caller may give up at its limit
  // while they still wait.
  return _jobs->run(
      operation,
      [this, operation, job = std::move(job), needs_device] {
        return _connection.run(operation, job, needs_device);
      },
      limit);
}

}  // namespace orta::tango_server

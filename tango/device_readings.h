// The routine readings of one device's inputs: started while anyone listens, fetched once the
// library reports them, and handed to the device's sink with any change of its condition. A
// reading group drives them (reading_group.h): the device's group of up to 16 while that keeps
// time, else the device's own group of one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <korlib/events.h>
#include <korlib/vco.h>

#include "device_connection.h"
#include "reading_group.h"

namespace orta::tango_server {

// One reading of the analogue inputs, in percent, with the time its data became available.
struct Reading {
  double voltage_a = 0.0;
  double voltage_b = 0.0;
  double processed_a = 0.0;
  double processed_b = 0.0;
  std::chrono::system_clock::time_point time;
  std::uint64_t sequence = 0;
};

// Where readings go and who asks whether anyone listens; called on a reading group's thread only,
// never with a lock of the device held.
class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  virtual void publish(const Reading& reading) = 0;
  // True while a client is subscribed to the readings' events.
  virtual bool listening() = 0;
  // The device's condition changed (its health or its status): called with each new one, in
  // order, soon after the change, so that a sink tells its clients of a fault at once.
  virtual void condition_changed(const Condition&) {}
  // Around the life of the device's own reading thread, for a sink that must register it.
  virtual void thread_started() {}
  virtual void thread_ending() {}
};

class DeviceReadings : public GroupMember {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    std::chrono::milliseconds period{200};
    // Where in the period the device's own group reads (see next_reading_start): its group's.
    std::chrono::microseconds phase{0};
    // A reading that has not ended by then counts as failed.
    std::chrono::milliseconds limit{2000};
    // How long a client's read or poll keeps the readings going.
    std::chrono::milliseconds interest_span{3000};
    // The group that reads for the device while its calls end in time; without, its own.
    std::shared_ptr<ReadingGroup> group;
  };

  // Starts the device's own group of one; readings start once joined (start()).
  DeviceReadings(Settings settings, DeviceConnection& connection, ReadingSink& sink);
  ~DeviceReadings() override;
  DeviceReadings(const DeviceReadings&) = delete;
  DeviceReadings& operator=(const DeviceReadings&) = delete;
  // Joins the groups.
  void start();
  // Leaves the groups and ends the device's own: no call into the device follows. Once.
  void stop();

  // The library's report of a reading (its event handler).
  void reported(int message);
  // The condition changed: the group that reads for the device hands it on.
  void condition_changed();
  // The system went away: a reading under way on it will not come.
  void forget_reading();

  // The latest reading, if any was made.
  std::optional<Reading> latest() const;
  // A client read or polled: keep reading for the interest span. Returns at once.
  void note_interest();
  // Waits at most `limit` for a reading newer than `after` (sequence numbers of this device).
  std::optional<Reading> wait_for_reading(std::uint64_t after, std::chrono::milliseconds limit);

  // GroupMember.
  Turn group_tick(const ReadingGroup& group, Clock::time_point now) override;
  void group_finish() override;
  void set_grouped(bool grouped) override;
  unsigned made_readings_alone() override;

 private:
  // The report of the reading under way, numbered in the order reports came.
  struct Report {
    int message;
    std::chrono::system_clock::time_point time;
    std::uint64_t sequence;
  };

  // The group that reads for the device now; none once stopped.
  std::shared_ptr<ReadingGroup> _driver() const;
  void _not_started(const std::shared_ptr<Kor::VCO>& vco, const std::exception& failure);
  void _finish(const Report& report, const std::shared_ptr<Kor::VCO>& vco);
  void _hand_on_condition();
  // Hands a reading to the sink, then any that came meanwhile (this thread has the sink's turn).
  void _publish_in_order(Reading reading);
  // Hands a reading to the sink, timing it when the push times are kept (push_timing.h).
  void _publish(const Reading& reading);

  const Settings _settings;
  DeviceConnection& _connection;
  ReadingSink& _sink;

  mutable std::mutex _lock;
  std::condition_variable _new_reading;  // callers waiting for a fresh reading
  std::shared_ptr<ReadingGroup> _own;
  bool _grouped = false;
  bool _stopped = false;
  // The reading under way: started by a group's tick, ended by its report or its limit, with the
  // VCO it was started on.
  bool _under_way = false;
  Clock::time_point _started{};
  std::shared_ptr<Kor::VCO> _reading_vco;
  std::optional<Report> _report;
  std::uint64_t _reports = 0;
  std::optional<Reading> _latest;
  // A thread is in the sink with a reading; the newest reading that came meanwhile waits for it.
  bool _publishing = false;
  std::optional<Reading> _waiting;
  unsigned _readings_alone = 0;
  Clock::time_point _next_listening_check{};
  Clock::time_point _interest_until{};
};

// Hands the library's reports of readings to a device's readings while they exist.
class ReadingEvents : public Kor::IEventHandler {
 public:
  explicit ReadingEvents(std::weak_ptr<DeviceReadings> readings) : _readings(std::move(readings)) {}
  void EventAction(void*, int message) override { _post(message); }
  void EventAction(void*, int message, int) override { _post(message); }
  void EventAction(void*, int message, int, int) override { _post(message); }
  void EventAction(void*, int message, double) override { _post(message); }
  void EventAction(void*, int message, int, const std::vector<std::uint8_t>&) override {
    _post(message);
  }

 private:
  void _post(int message) {
    if (const auto readings = _readings.lock()) readings->reported(message);
  }
  std::weak_ptr<DeviceReadings> _readings;
};

}  // namespace orta::tango_server

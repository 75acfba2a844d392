// The device server's worker threads on the built-in simulated Orta, free of Tango, so that
// ThreadSanitizer sees them: readings while someone listens, jobs, their limits and bound, and
// a connection lost and found again.
#include "device_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <korlib/sim.h>

namespace orta::tango_server {
namespace {

using namespace std::chrono_literals;

class RecordingSink : public ReadingSink {
 public:
  void publish(const Reading& reading) override {
    std::lock_guard guard(_lock);
    _readings.push_back(reading);
    _changed.notify_all();
  }
  bool listening() override { return _listening.load(); }
  void condition_changed(const Condition& condition) override {
    std::lock_guard guard(_lock);
    _conditions.push_back(condition.health);
    _changed.notify_all();
  }

  // Waits up to `limit` for the conditions handed on to end with `wanted`; all handed on.
  std::vector<Health> wait_for_conditions(const std::vector<Health>& wanted,
                                          std::chrono::milliseconds limit) {
    std::unique_lock guard(_lock);
    _changed.wait_for(guard, limit, [&] {
      return _conditions.size() >= wanted.size() &&
             std::equal(wanted.rbegin(), wanted.rend(), _conditions.rbegin());
    });
    return _conditions;
  }

  // Waits up to `limit` for `count` readings.
  std::vector<Reading> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock guard(_lock);
    _changed.wait_for(guard, limit, [&] { return _readings.size() >= count; });
    return _readings;
  }
  std::size_t count() {
    std::lock_guard guard(_lock);
    return _readings.size();
  }

  std::atomic<bool> _listening{false};

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<Reading> _readings;
  std::vector<Health> _conditions;
};

class DeviceWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = std::filesystem::temp_directory_path() /
           ("orta-worker-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(_dir);
    Kor::Sim::Reset();
    Kor::Sim::SetStateDirectory(_dir);
    Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
    Kor::Sim::Timing timing;
    timing.connect = 1ms;
    timing.read_voltage = 2ms;
    timing.store = 1ms;
    Kor::Sim::SetTiming(timing);
  }
  void TearDown() override {
    Kor::Sim::Reset();
    std::filesystem::remove_all(_dir);
  }

  static void wait_until(DeviceWorker& worker, Health health) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (worker.condition().health != health && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(worker.condition().health, health) << worker.condition().status;
  }

  std::filesystem::path _dir;
  RecordingSink _sink;
};

TEST_F(DeviceWorkerTest, ReadsOnlyWhileSomeoneListensWithRisingTimeStamps) {
  DeviceWorker worker({.port = "SIM0"}, _sink);
  wait_until(worker, Health::On);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(_sink.count(), 0u) << "no reading without a listener";
  _sink._listening = true;
  const auto readings = _sink.wait_for(5, 20s);
  ASSERT_GE(readings.size(), 5u);
  for (std::size_t i = 1; i < readings.size(); ++i) {
    EXPECT_GT(readings[i].sequence, readings[i - 1].sequence);
    EXPECT_GE(readings[i].time, readings[i - 1].time);
  }
  EXPECT_EQ(worker.controller_firmware(), "1.4.2");
}

TEST_F(DeviceWorkerTest, JobsRunInOrderAndFailuresKeepTheirOperation) {
  DeviceWorker worker({.port = "SIM0"}, _sink);
  wait_until(worker, Health::On);
  const Outcome ok = worker.run(
      "PhaseResync",
      [](Session& s) {
        return s.sp->PhaseResync() ? Outcome{} : Outcome::Failed("PhaseResync", "false");
      },
      5s);
  EXPECT_FALSE(ok.failure);
  Kor::Sim::InjectFault("SignalPath.UpdateDDSPowerLevel",
                        {.kind = Kor::Sim::Fault::Kind::Throw, .text = "DDS refused"});
  const Outcome failed = worker.run(
      "UpdateDDSPowerLevel",
      [](Session& s) {
        s.sp->UpdateDDSPowerLevel(Kor::Percent(10));
        return Outcome{};
      },
      5s);
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(failed.failure->operation, "UpdateDDSPowerLevel");
  EXPECT_EQ(failed.failure->text, "DDS refused");
}

TEST_F(DeviceWorkerTest, ASlowJobTimesOutForItsCallerAndTheQueueIsBounded) {
  DeviceWorker worker({.port = "SIM0", .queue_bound = 2}, _sink);
  wait_until(worker, Health::On);
  std::atomic<bool> release{false};
  const auto slow = [&release](Session&) {
    while (!release) std::this_thread::sleep_for(5ms);
    return Outcome{};
  };
  const Outcome late = worker.run("Slow", slow, 50ms);
  ASSERT_TRUE(late.failure);
  EXPECT_NE(late.failure->text.find("did not finish Slow"), std::string::npos);
  // The slow job holds the worker: two more wait, a third is refused at once.
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      worker.run(
          "Queued", [](Session&) { return Outcome{}; }, 20s);
    });
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  Outcome refused;
  do {
    refused = worker.run(
        "Refused", [](Session&) { return Outcome{}; }, 1ms);
  } while (refused.failure && refused.failure->text.find("busy") == std::string::npos &&
           std::chrono::steady_clock::now() < end);
  ASSERT_TRUE(refused.failure);
  EXPECT_NE(refused.failure->text.find("The device is busy"), std::string::npos);
  release = true;
  for (auto& caller : callers) caller.join();
}

TEST_F(DeviceWorkerTest, ALostConnectionIsAFaultUntilTheDeviceAnswersAgain) {
  // On its own threads and in a group: the sink is told of each change of the condition.
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "in a group" : "on its own");
    RecordingSink sink;
    DeviceWorker::Settings settings{.port = "SIM0",
                                    .reconnect_period = std::chrono::milliseconds(50)};
    if (grouped) settings.group = std::make_shared<ReadingGroup>(ReadingGroup::Settings{});
    DeviceWorker worker(settings, sink);
    wait_until(worker, Health::On);
    EXPECT_EQ(sink.wait_for_conditions({Health::On}, 20s), std::vector<Health>{Health::On});
    sink._listening = true;
    Kor::Sim::InjectFault("VCO.ReadVoltageInput",
                          {.kind = Kor::Sim::Fault::Kind::ConnectionLost, .text = "cable out"});
    Kor::Sim::InjectFault("System.Connect",
                          {.kind = Kor::Sim::Fault::Kind::Throw, .text = "still out", .count = 3});
    wait_until(worker, Health::Fault);
    wait_until(worker, Health::On);
    const std::size_t before = sink.count();
    EXPECT_GT(sink.wait_for(before + 2, 20s).size(), before + 1);
    // Each change once, in order: the fault (its texts may change while it lasts), then on.
    std::vector<Health> seen = sink.wait_for_conditions({Health::Fault, Health::On}, 20s);
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, (std::vector<Health>{Health::On, Health::Fault, Health::On}));
  }
}

TEST_F(DeviceWorkerTest, ReconnectingGoesToThePortAskedForAndAMissingOneIsAFault) {
  DeviceWorker worker({.port = "SIM0", .reconnect_period = 50ms}, _sink);
  wait_until(worker, Health::On);
  struct Case {
    const char* port;
    Health health;
    const char* status;
    const char* port_in_use;
  };
  const Case cases[] = {
      {"SIM7", Health::Fault, "No system found at port SIM7", nullptr},
      {"SIM0", Health::On, "Connected to SIM0", "SIM0"},
      {"", Health::On, "Connected to SIM0", "SIM0"},  // the first Orta a scan finds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("port '") + c.port + "'");
    worker.reconnect(c.port);
    wait_until(worker, c.health);
    EXPECT_EQ(worker.condition().status, c.status);
    if (c.port_in_use) {
      EXPECT_EQ(worker.port(), c.port_in_use);
    }
    const Outcome outcome = worker.run(
        "PhaseResync",
        [](Session& s) {
          s.sp->PhaseResync();
          return Outcome{};
        },
        5s);
    // Without a system, an operation fails at once with the status.
    EXPECT_EQ(outcome.failure ? outcome.failure->text : "", c.health == Health::On ? "" : c.status);
  }
}

// Records which thread published each reading, and can hold one publish until released.
class ThreadSink : public ReadingSink {
 public:
  void publish(const Reading& reading) override {
    std::unique_lock guard(_lock);
    // Only the one call is held, and its events go out once it is released, as a push waits
    // for the device's monitor; the others pass.
    if (_hold && !_held) {
      _held = true;
      _changed.notify_all();
      _changed.wait(guard, [&] { return !_hold; });
    }
    _threads.push_back(std::this_thread::get_id());
    _sequences.push_back(reading.sequence);
    _changed.notify_all();
  }
  std::vector<std::uint64_t> sequences() {
    std::lock_guard guard(_lock);
    return _sequences;
  }
  bool listening() override { return true; }

  // Waits up to `limit` for `count` readings in all; the threads that published them.
  std::vector<std::thread::id> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock guard(_lock);
    _changed.wait_for(guard, limit, [&] { return _threads.size() >= count; });
    return _threads;
  }
  std::size_t count() {
    std::lock_guard guard(_lock);
    return _threads.size();
  }
  // The next publish stays in the sink until release(); returns once it is held.
  void hold_next(std::chrono::milliseconds limit) {
    std::unique_lock guard(_lock);
    _hold = true;
    _changed.wait_for(guard, limit, [&] { return _held; });
  }
  bool held() {
    std::lock_guard guard(_lock);
    return _held;
  }
  void release() {
    {
      std::lock_guard guard(_lock);
      _hold = false;
    }
    _changed.notify_all();
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<std::thread::id> _threads;
  std::vector<std::uint64_t> _sequences;
  bool _hold = false;
  bool _held = false;
};

class ReadingGroupTest : public DeviceWorkerTest {
 protected:
  void SetUp() override {
    DeviceWorkerTest::SetUp();
    Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}, Kor::Sim::SystemSpec{}});
  }
  static std::shared_ptr<ReadingGroup> group(unsigned readings_to_rejoin) {
    ReadingGroup::Settings settings;
    settings.readings_to_rejoin = readings_to_rejoin;
    return std::make_shared<ReadingGroup>(std::move(settings));
  }
  ThreadSink _first;
  ThreadSink _second;
};

TEST_F(ReadingGroupTest, OneThreadPublishesTheReadingsOfAllItsDevices) {
  const auto shared = group(25);
  DeviceWorker first({.port = "SIM0", .group = shared}, _first);
  DeviceWorker second({.port = "SIM1", .group = shared}, _second);
  const auto one = _first.wait_for(5, 20s);
  const auto other = _second.wait_for(5, 20s);
  ASSERT_GE(one.size(), 5u);
  ASSERT_GE(other.size(), 5u);
  for (const auto& id : one) EXPECT_EQ(id, one.front());
  for (const auto& id : other) EXPECT_EQ(id, one.front());
}

TEST_F(ReadingGroupTest, ADeviceThatHoldsTheGroupUpIsLeftToItsOwnThreads) {
  const auto shared = group(3);
  DeviceWorker first({.port = "SIM0", .group = shared}, _first);
  DeviceWorker second({.port = "SIM1", .group = shared}, _second);
  const std::thread::id group_thread = _second.wait_for(1, 20s).at(0);
  _first.hold_next(20s);
  ASSERT_TRUE(_first.held());
  // The group's thread is stuck in the first device's publish: the second goes on, on its own.
  const std::size_t before = _second.count();
  const auto during = _second.wait_for(before + 5, 20s);
  ASSERT_GE(during.size(), before + 5);
  EXPECT_NE(during.back(), group_thread);
  const std::size_t first_before = _first.count();
  _first.release();
  // The first device reads on its own until it has made three readings, then rejoins; the
  // second rejoins as soon as the group's thread is back.
  const auto after = _first.wait_for(first_before + 8, 20s);
  ASSERT_GE(after.size(), first_before + 8);
  EXPECT_EQ(after.back(), group_thread);
  const auto second_after = _second.wait_for(during.size() + 3, 20s);
  EXPECT_EQ(second_after.back(), group_thread);
}

TEST_F(ReadingGroupTest, EventsKeepTheReadingsOrderWhileTheGroupIsHeldUpInAPublish) {
  const auto shared = group(3);
  DeviceWorker first({.port = "SIM0", .group = shared}, _first);
  DeviceWorker second({.port = "SIM1", .group = shared}, _second);
  ASSERT_FALSE(_first.wait_for(1, 20s).empty());
  _first.hold_next(20s);
  ASSERT_TRUE(_first.held());
  // The first device's own group reads on meanwhile (the second's readings mark the time).
  const std::size_t before = _second.count();
  ASSERT_GE(_second.wait_for(before + 5, 20s).size(), before + 5);
  const std::size_t first_before = _first.count();
  _first.release();
  ASSERT_GE(_first.wait_for(first_before + 3, 20s).size(), first_before + 3);
  const std::vector<std::uint64_t> sequences = _first.sequences();
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    EXPECT_LT(sequences[i - 1], sequences[i]) << "event " << i;
  }
}

TEST(ReadingScheduleTest, ReadingsStartOnTheWorkersPointOfThePeriod) {
  using Point = std::chrono::steady_clock::time_point;
  struct Case {
    std::chrono::microseconds earliest, phase, start;
  };
  // A period of 200 ms.
  const Case cases[] = {
      {0ms, 30ms, 30ms},                         // the first point
      {30ms, 30ms, 30ms},                        // on the point itself
      {30ms + 1us, 30ms, 230ms},                 // just past it: a whole period on
      {229999us, 30ms, 230ms},                   // just before the next
      {31ms, 230ms, 230ms},                      // a phase beyond the period is taken within it
      {400ms, 0ms, 400ms},                       // no phase: the period's multiples
      {1'000'000'030ms, 30ms, 1'000'000'030ms},  // far from the clock's start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_reading_start(Point(c.earliest), 200ms, c.phase), Point(c.start))
        << "earliest " << c.earliest.count() << " us, phase " << c.phase.count() << " us";
  }
}

TEST(ReadingScheduleTest, AnyNumberOfGroupsIsSpreadOverThePeriod) {
  const std::chrono::microseconds period = 200ms;
  for (const unsigned count : {1u, 2u, 3u, 4u, 10u, 50u, 200u}) {
    std::vector<std::chrono::microseconds> phases;
    for (unsigned index = 0; index < count; ++index) {
      phases.push_back(spread_phase(index, period));
      ASSERT_GE(phases.back(), 0us);
      ASSERT_LT(phases.back(), period);
    }
    std::sort(phases.begin(), phases.end());
    // Gaps between neighbours, the last one round the end of the period.
    std::vector<std::chrono::microseconds> gaps{phases.front() + period - phases.back()};
    for (std::size_t i = 1; i < phases.size(); ++i) gaps.push_back(phases[i] - phases[i - 1]);
    const auto [narrowest, widest] = std::minmax_element(gaps.begin(), gaps.end());
    EXPECT_GT(*narrowest * 3 * count, period) << count << " groups";
    EXPECT_LT(*widest * count, 2 * period) << count << " groups";
  }
}

}  // namespace
}  // namespace orta::tango_server

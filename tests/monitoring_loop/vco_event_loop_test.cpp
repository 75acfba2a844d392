// The monitoring thread against the simulated device: what it subscribes, which events make it
// fetch a reading, and how it ends, read from the device journal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <korlib/korlib.h>
#include <korlib/sim.h>

#include "events/kor_events.h"
#include "monitoring_loop/short_time_slice.h"
#include "monitoring_loop/vco_event_loop.h"
#include "monitoring_loop/vco_event_messages.h"
#include "monitoring_loop/voltage_read_handler.h"

namespace {

using Kor::Sim::Fault;
using orta::EventWaiter;
using orta::VCO_EVENT_MESSAGES;
using orta::VCOEventLoop;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(10);

// Fetches the reading, as the bridge does, and counts the calls.
class CountingReader : public orta::VoltageReadHandler {
 public:
  explicit CountingReader(Kor::VCO& vco) : _vco(vco) {}

  void on_voltage_read_complete() override {
    _vco.GetVoltageInputDataStr();
    std::lock_guard lock(_mutex);
    ++_calls;
    _called.notify_all();
  }

  bool wait_for_calls(int count) {
    std::unique_lock lock(_mutex);
    return _called.wait_for(lock, kPatience, [&] { return _calls >= count; });
  }

  int calls() {
    std::lock_guard lock(_mutex);
    return _calls;
  }

 private:
  Kor::VCO& _vco;
  std::mutex _mutex;
  std::condition_variable _called;
  int _calls = 0;
};

class VCOEventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    _state_dir = std::filesystem::temp_directory_path() /
                 ("orta-loop-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    Kor::Sim::Reset();
    Kor::Sim::SetStateDirectory(_state_dir);
    Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
    Kor::Sim::SetTiming(
        {.connect = std::chrono::milliseconds(0), .read_voltage = std::chrono::milliseconds(1)});
    Kor::ConnectionList connections;
    system = connections.Scan().at(0);
    system->Connect();
    vco = std::make_unique<Kor::VCO>(system);
    waiter = std::make_shared<EventWaiter>();
    waiter->listen_for(orta::event_ids(VCO_EVENT_MESSAGES));
    reader = std::make_unique<CountingReader>(*vco);
    Kor::Sim::ClearJournal();
  }

  void TearDown() override {
    loop.reset();
    Kor::Sim::Reset();
    std::filesystem::remove_all(_state_dir);
  }

  void make_loop(orta::EventMessages messages = VCO_EVENT_MESSAGES) {
    loop = std::make_unique<VCOEventLoop>(*vco, waiter, std::move(messages), *reader);
  }

  // Journal entries of the VCO's events and readings, as "op(args)".
  static std::vector<std::string> vco_journal() {
    std::vector<std::string> entries;
    for (const auto& entry : Kor::Sim::Journal()) {
      if (entry.op.rfind("VCO.", 0) != 0) continue;
      std::string text = entry.ToString();
      if (entry.outcome == Kor::Sim::JournalEntry::Outcome::Failed) text += " failed";
      entries.push_back(text);
    }
    return entries;
  }

  // The thread subscribes on its own; events raised before that are not delivered to it.
  static bool wait_for_journal(const std::string& entry) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      for (const auto& seen : vco_journal()) {
        if (seen == entry) return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  // Joins, or fails the test (and stops the thread) if the thread does not end by itself.
  void expect_ends() {
    auto joined = std::async(std::launch::async, [this] { loop->join(); });
    if (joined.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the monitoring thread did not end";
      loop->stop();
    }
    joined.wait();
  }

  Kor::KORSystem system;
  std::unique_ptr<Kor::VCO> vco;
  std::shared_ptr<EventWaiter> waiter;
  std::unique_ptr<CountingReader> reader;
  std::unique_ptr<VCOEventLoop> loop;

 private:
  std::filesystem::path _state_dir;
};

const std::string kSubscribeUpdate = "VCO.VCOEventSubscribe(VCO_UPDATE_AVAILABLE)";
const std::string kSubscribeFailed = "VCO.VCOEventSubscribe(VCO_READ_FAILED)";
const std::string kUnsubscribeUpdate = "VCO.VCOEventUnsubscribe(VCO_UPDATE_AVAILABLE)";
const std::string kUnsubscribeFailed = "VCO.VCOEventUnsubscribe(VCO_READ_FAILED)";

TEST_F(VCOEventLoopTest, FetchesAReadingForEachUpdateAndTakesReadFailuresWithoutOne) {
  make_loop();
  loop->start();
  ASSERT_TRUE(wait_for_journal(kSubscribeFailed));

  Kor::Sim::InjectFault("VCO.ReadVoltageInput", Fault{.kind = Fault::Kind::FailEvent, .text = ""});
  vco->ReadVoltageInput();
  vco->ReadVoltageInput();
  ASSERT_TRUE(reader->wait_for_calls(1));
  vco->ReadVoltageInput();
  ASSERT_TRUE(reader->wait_for_calls(2));
  loop->stop();
  loop->join();

  EXPECT_EQ(reader->calls(), 2);
  EXPECT_EQ(vco_journal(),
            (std::vector<std::string>{kSubscribeUpdate, kSubscribeFailed, "VCO.ReadVoltageInput()",
                                      "VCO.ReadVoltageInput()", "VCO.GetVoltageInputDataStr()",
                                      "VCO.ReadVoltageInput()", "VCO.GetVoltageInputDataStr()",
                                      kUnsubscribeUpdate, kUnsubscribeFailed}));
  // The read-failed event came first and was taken, not left behind.
  EXPECT_THROW(waiter->wait(0), orta::EventTimeout);
}

// Whether the stop comes before the new thread runs is up to the scheduler, so it is tried many
// times; a stop that is lost leaves the thread running and fails the test.
TEST_F(VCOEventLoopTest, StopBeforeTheBodyBeginsStillSubscribesAndUnsubscribes) {
  for (int attempt = 0; attempt < 20 && !HasFailure(); ++attempt) {
    Kor::Sim::ClearJournal();
    make_loop();
    loop->start();
    loop->stop();
    expect_ends();
    EXPECT_EQ(vco_journal(), (std::vector<std::string>{kSubscribeUpdate, kSubscribeFailed,
                                                       kUnsubscribeUpdate, kUnsubscribeFailed}));
  }
  EXPECT_EQ(reader->calls(), 0);
}

TEST_F(VCOEventLoopTest, FailedSubscriptionEndsTheThreadAndRemovesOnlyWhatWasSubscribed) {
  make_loop();
  Kor::Sim::InjectFault("VCO.VCOEventSubscribe",
                        Fault{.kind = Fault::Kind::Throw, .text = "no route"});
  loop->start();
  expect_ends();
  EXPECT_EQ(vco_journal(), (std::vector<std::string>{kSubscribeUpdate + " failed"}));
}

TEST_F(VCOEventLoopTest, FailedSecondSubscriptionRemovesTheFirst) {
  constexpr int kUnknownEvent = 0x0999;
  make_loop({orta::VCO_EVENT_MESSAGES.at(0), {kUnknownEvent, "Unknown"}});
  loop->start();
  expect_ends();
  EXPECT_EQ(vco_journal(),
            (std::vector<std::string>{kSubscribeUpdate, "VCO.VCOEventSubscribe(2457) failed",
                                      kUnsubscribeUpdate}));
}

TEST_F(VCOEventLoopTest, FailedRemovalSkipsTheRestAndEndsTheThread) {
  make_loop();
  loop->start();
  ASSERT_TRUE(wait_for_journal(kSubscribeFailed));
  Kor::Sim::InjectFault("VCO.VCOEventUnsubscribe",
                        Fault{.kind = Fault::Kind::Throw, .text = "no route"});
  loop->stop();
  expect_ends();
  EXPECT_EQ(vco_journal(), (std::vector<std::string>{kSubscribeUpdate, kSubscribeFailed,
                                                     kUnsubscribeUpdate + " failed"}));
}

// The loop waits in short waits, so a stop is seen even when no event ever comes.
TEST_F(VCOEventLoopTest, StopIsSeenWithoutAnyEvent) {
  make_loop();
  loop->start();
  ASSERT_TRUE(wait_for_journal(kSubscribeFailed));
  loop->stop();
  expect_ends();
  EXPECT_EQ(vco_journal().back(), kUnsubscribeFailed);
}

TEST_F(VCOEventLoopTest, SecondStartIsRefused) {
  make_loop();
  loop->start();
  EXPECT_THROW(loop->start(), std::logic_error);
  loop->stop();
  expect_ends();
}

// The time slice, in nanoseconds, that the scheduler gives the thread `task` of this process;
// -1 when the kernel does not show one.
long long time_slice(const std::string& task) {
  std::ifstream sched("/proc/self/task/" + task + "/sched");
  for (std::string line; std::getline(sched, line);) {
    if (line.rfind("se.slice ", 0) == 0) return std::stoll(line.substr(line.find(':') + 1));
  }
  return -1;
}

// The thread id of the thread named `name`, or an empty text.
std::string task_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::ifstream(task.path() / "comm") >> comm;
    if (comm == name) return task.path().filename().string();
  }
  return {};
}

// The thread wakes for every reading, and the displays wait for it: it asks for short slices.
TEST_F(VCOEventLoopTest, ThreadRunsOnShortTimeSlices) {
  const long long ordinary = time_slice(std::to_string(::gettid()));
  long long asked = -1;
  std::thread([&] {
    orta::ask_for_short_time_slices();
    asked = time_slice(std::to_string(::gettid()));
  }).join();
  if (asked != orta::kShortTimeSliceMicroseconds * 1000LL || asked == ordinary) {
    GTEST_SKIP() << "this kernel does not take a thread's own time slice (slice " << ordinary
                 << " ns, asked " << asked << " ns)";
  }
  make_loop();
  loop->start();
  ASSERT_TRUE(wait_for_journal(kSubscribeFailed));
  const std::string monitor = task_named("orta-monitor");
  ASSERT_FALSE(monitor.empty());
  EXPECT_EQ(time_slice(monitor), asked);
  EXPECT_EQ(time_slice(std::to_string(::gettid())), ordinary) << "the caller's slice changed";
  loop->stop();
  expect_ends();
}

// Destroying a running loop stops and joins it: its thread never outlives the objects it uses.
TEST_F(VCOEventLoopTest, DestroyingARunningLoopEndsItsThread) {
  make_loop();
  loop->start();
  ASSERT_TRUE(wait_for_journal(kSubscribeFailed));
  loop.reset();
  EXPECT_EQ(vco_journal().back(), kUnsubscribeFailed);
}

}  // namespace

// A fresh simulator for each test: its own state directory, no faults, short delays.
#pragma once

#include <gtest/gtest.h>
#include <korlib/korlib.h>
#include <korlib/sim.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace korlib_test {

// Holds what simulator tests share: a fixture that prepares and clears the simulator, and a
// handler that records events from other threads. The handler's EventAction overloads all end in
// Add, which stores the delivery under the mutex and wakes WaitFor on the test's thread.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Scans and returns the only system, connected.
  Kor::KORSystem ConnectedSystem();

  std::filesystem::path state_dir;
};

// Records every delivery; tests wait for a number of them.
class RecordingHandler : public Kor::IEventHandler {
 public:
  struct Delivery {
    int message;
    // -1 when the overload called carries no integer parameter.
    int param;
    std::thread::id thread;
  };

  void EventAction(void*, int message) override { Add(message, -1); }
  void EventAction(void*, int message, int param) override { Add(message, param); }
  void EventAction(void*, int message, int param, int) override { Add(message, param); }
  void EventAction(void*, int message, double) override { Add(message, -1); }
  void EventAction(void*, int message, int param, const std::vector<std::uint8_t>&) override {
    Add(message, param);
  }

  // Counts from the handler's creation, not from the call, and returns a copy that may hold more
  // than `count`. After five seconds it records a failure and returns what has come.
  std::vector<Delivery> WaitFor(std::size_t count) {
    std::unique_lock lock(_mutex);
    const bool arrived = _arrived.wait_for(lock, std::chrono::seconds(5),
                                           [&] { return _deliveries.size() >= count; });
    EXPECT_TRUE(arrived) << "only " << _deliveries.size() << " of " << count << " events";
    return _deliveries;
  }

 protected:
  // An override should do its own work before calling this, since this call may release the
  // waiting test.
  virtual void Add(int message, int param) {
    std::lock_guard lock(_mutex);
    _deliveries.push_back({message, param, std::this_thread::get_id()});
    _arrived.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _arrived;
  std::vector<Delivery> _deliveries;
};

}  // namespace korlib_test

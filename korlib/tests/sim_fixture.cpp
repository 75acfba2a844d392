// A fresh simulator for each test.
#include "sim_fixture.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>

namespace korlib_test {

// Gives each test a simulator with an empty state directory, one default system and delays of a
// few milliseconds, then resets it and deletes the directory. ConnectedSystem builds on that
// set-up by scanning for the one system and connecting it.
void SimTest::SetUp() {
  static std::atomic<int> counter{0};
  state_dir = std::filesystem::temp_directory_path() /
              ("korlib-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(state_dir);
  Kor::Sim::Reset();
  Kor::Sim::SetStateDirectory(state_dir);
  Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
  using std::chrono::milliseconds;
  Kor::Sim::SetTiming(
      {milliseconds(0), milliseconds(1), milliseconds(5), milliseconds(5), milliseconds(1)});
}

void SimTest::TearDown() {
  Kor::Sim::Reset();
  std::filesystem::remove_all(state_dir);
}

Kor::KORSystem SimTest::ConnectedSystem() {
  Kor::ConnectionList list;
  auto systems = list.Scan();
  EXPECT_EQ(systems.size(), 1u);
  // EXPECT_EQ does not leave the function, so front() needs this guard.
  if (systems.empty()) return nullptr;
  systems.front()->Connect();
  return systems.front();
}

}  // namespace korlib_test

// The simulated devices that a black-box test drives, on the transport that KORLIB_TEST_TRANSPORT
// names: "sim" (the default), the library's built-in simulator; "tcp", the same devices hosted by
// a kor-server and reached through the network module. The fixture gives the controls of
// korlib/sim.h for either, so that one test runs over both; CTest registers the suites built on
// it once for each transport. Over TCP the tests of one process share a server while they ask for
// the same systems, and each test finds its devices as a fresh one would have them: factory
// settings, empty memory, no faults, short delays and an empty journal.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace korlib_test {

class ServerProcess;
class ControlLink;

// True when KORLIB_TEST_TRANSPORT names the network ("tcp"); fails for a name it does not know.
bool TransportIsTcp();

// Skips the rest of a test on the network transport, saying why it belongs to the built-in
// simulator only.
#define KORLIB_LOCAL_ONLY(why) \
  if (OverTcp()) GTEST_SKIP() << "built-in simulator only: " << (why)

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest();
  ~DeviceTest() override;
  // A fresh state directory, short delays, one Orta.
  void SetUp() override;
  void TearDown() override;

  static bool OverTcp();

  // Puts these systems (a KOR_SIM_SYSTEMS text) in place of the present ones; over TCP, on a new
  // server.
  void UseSystems(const std::string& systems);
  // Every system, unconnected, in order.
  std::vector<Kor::KORSystem> Scan();
  // The first system, connected.
  Kor::KORSystem ConnectedSystem();
  // What ConnPort() gives for the device of this port ("SIM0").
  std::string ConnPort(const std::string& port) const;
  std::filesystem::path StateDirectory() const;

  // korlib/sim.h's controls, for the devices of the transport under test.
  std::optional<std::string> State(const std::string& port, const std::string& key);
  // The first device's ("SIM0"), "<absent>" for an unknown key.
  std::string State(const std::string& key) { return State("SIM0", key).value_or("<absent>"); }
  void InjectFault(const std::string& op, const Kor::Sim::Fault& fault,
                   const std::string& port = {});
  void ClearFaults();
  Kor::Sim::Timing Timing() const { return _timing; }
  void SetTiming(const Kor::Sim::Timing& timing);
  void PowerCycle(const std::string& port);
  std::vector<Kor::Sim::JournalEntry> Journal();
  std::vector<std::string> JournalOps();
  void ClearJournal();

 private:
  // The server with this test's systems, reset for this test on first use.
  ServerProcess& Server();
  ControlLink& Control();
  void ResetServer();

  std::filesystem::path _state_dir;
  Kor::Sim::Timing _timing;
  std::string _systems;
  bool _server_reset = false;
};

// A connected system for each test, with an empty journal.
class ConnectedSystemTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    system = ConnectedSystem();
    ASSERT_TRUE(system);
    ClearJournal();
  }

  Kor::KORSystem system;
};

}  // namespace korlib_test

// A program that ends while readings are in flight and handlers are running must end cleanly:
// nothing the library thread can reach is destroyed under it (run under AddressSanitizer).
#include <gtest/gtest.h>
#include <korlib/korlib.h>
#include <korlib/sim.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "device_fixture.h"
#include "kor_server_process.h"

namespace korlib_test {
namespace {

// Starts the next reading from every update, so the library thread is always busy.
class EndlessReader : public Kor::IEventHandler {
 public:
  explicit EndlessReader(std::shared_ptr<Kor::VCO> vco) : _vco(std::move(vco)) {}

  void EventAction(void*, int) override { Next(); }
  void EventAction(void*, int, int) override { Next(); }
  void EventAction(void*, int, int, int) override { Next(); }
  void EventAction(void*, int, double) override { Next(); }
  void EventAction(void*, int, int, const std::vector<std::uint8_t>&) override { Next(); }

 private:
  void Next() {
    _vco->GetVoltageInputDataStr();
    _vco->ReadVoltageInput();
  }
  std::shared_ptr<Kor::VCO> _vco;
};

// Owned the way a program's globals are: destroyed during exit, while events still arrive.
std::shared_ptr<EndlessReader> g_reader;

// The death test's child runs this test again from the start, as a process of its own, so the
// directory and, over TCP, the server's address come from the parent through the environment,
// for the parent to remove and stop.
constexpr const char* kStateDirVariable = "KORLIB_EXIT_TEST_STATE_DIR";
constexpr const char* kServerVariable = "KORLIB_EXIT_TEST_SERVER";

[[noreturn]] void ExitWithReadsInFlight() {
  const char* state_dir = std::getenv(kStateDirVariable);
  if (!state_dir) std::exit(2);
  Kor::Sim::SetStateDirectory(state_dir);
  Kor::Sim::SetTiming(
      {.connect = std::chrono::milliseconds(0), .read_voltage = std::chrono::milliseconds(0)});
  Kor::ConnectionList list;
  const char* server = std::getenv(kServerVariable);
  auto system = server ? list.Scan("TCP", {server}) : list.Scan().at(0);
  if (!system) std::exit(3);
  system->Connect();
  auto vco = std::make_shared<Kor::VCO>(system);
  g_reader = std::make_shared<EndlessReader>(vco);
  vco->VCOEventSubscribe(Kor::VCOEvents::VCO_UPDATE_AVAILABLE, g_reader);
  for (int i = 0; i < 8; ++i) vco->ReadVoltageInput();
  std::exit(0);
}

TEST(ExitTest, ProcessEndsCleanlyWithReadsAndHandlersInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!std::getenv(kStateDirVariable)) {
    const auto state_dir =
        std::filesystem::temp_directory_path() / ("korlib-exit-test-" + std::to_string(::getpid()));
    ::setenv(kStateDirVariable, state_dir.c_str(), 1);
  }
  std::optional<ServerProcess> server;
  if (TransportIsTcp() && !std::getenv(kServerVariable)) {
    server.emplace(ServerProcess::Options{.device_delay = "0"});
    ::setenv(kServerVariable, server->Address().c_str(), 1);
  }
  for (int run = 0; run < 3; ++run) {
    EXPECT_EXIT(ExitWithReadsInFlight(), ::testing::ExitedWithCode(0), "") << run;
  }
  std::filesystem::remove_all(std::getenv(kStateDirVariable));
  ::unsetenv(kStateDirVariable);
  ::unsetenv(kServerVariable);
}

}  // namespace
}  // namespace korlib_test

// kor-server's command line: what each option sets, and the arguments it refuses.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server_options.h"

namespace {

using orta::server::ParseServerOptions;
using orta::server::ServerOptions;

// Checks the command-line parser by handing it argument lists directly and comparing the options
// it returns or the exception it throws. Delay texts run as a parameterised table, each one
// flattened into five integers so that a single comparison covers both the delays that were set
// and those left unset. Refusals run in a plain loop that matches the start of each message.
struct DelayCase {
  std::string text;
  // connect, read, download, verify, store; -1 for one left to the simulator
  std::vector<int> expected;
};

class DeviceDelayTest : public testing::TestWithParam<DelayCase> {};

// -1 cannot be mistaken for a set delay, since the option's values are unsigned.
int Value(const std::optional<unsigned>& delay) { return delay ? static_cast<int>(*delay) : -1; }

TEST_P(DeviceDelayTest, SetsTheNamedDelays) {
  const auto options = ParseServerOptions({"--device-delay", GetParam().text});
  const auto& d = options.device_delay_ms;
  // The order must match DelayCase::expected. The extra parentheses keep the macro from splitting
  // its arguments at the commas inside the braces.
  EXPECT_EQ((std::vector<int>{Value(d.connect), Value(d.read), Value(d.download), Value(d.verify),
                              Value(d.store)}),
            GetParam().expected);
}

// A bare number sets all five delays and a named item sets one, applied left to right:
// "5,download=60000" gives 5 everywhere and then replaces download, while in "store=1,0" the final
// 0 overwrites the 1. 60000 is still accepted; 60001 is refused below.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceDelayTest,
    testing::Values(DelayCase{"5", {5, 5, 5, 5, 5}},
                    DelayCase{"5,download=60000", {5, 5, 60000, 5, 5}},
                    DelayCase{"verify=7", {-1, -1, -1, 7, -1}},
                    DelayCase{"store=1,0", {0, 0, 0, 0, 0}},  // later items win
                    DelayCase{"connect=1,read=2,download=3,verify=4,store=5", {1, 2, 3, 4, 5}}));

TEST(ServerOptionsTest, IdleTimeOutInSeconds) {
  EXPECT_EQ(ParseServerOptions({}).idle_timeout_s, 300);
  // 0.25 has an exact binary form, so comparing with EXPECT_EQ needs no tolerance.
  EXPECT_EQ(ParseServerOptions({"--idle-timeout", "0.25"}).idle_timeout_s, 0.25);
  EXPECT_EQ(ParseServerOptions({"--idle-timeout", "0"}).idle_timeout_s, 0);
}

TEST(ServerOptionsTest, RefusesBadArgumentsWithTheirName) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--device-delay", ""}, "--device-delay needs milliseconds"},
      {{"--device-delay", "abc"}, "--device-delay needs milliseconds"},
      {{"--device-delay", "60001"}, "--device-delay needs milliseconds"},
      {{"--device-delay", "5,"}, "--device-delay needs milliseconds"},
      {{"--device-delay", "download="}, "--device-delay needs milliseconds"},
      {{"--device-delay", "speed=5"}, "--device-delay: unknown delay 'speed'"},
      {{"--device-delay"}, "--device-delay needs a value"},
      {{"--port", "65536"}, "--port needs a number"},
      {{"--idle-timeout", "-1"}, "--idle-timeout needs seconds"},
      {{"--idle-timeout", "nan"}, "--idle-timeout needs seconds"},
      {{"--idle-timeout", "1e9"}, "--idle-timeout needs seconds"},
      {{"--idle-timeout", "5s"}, "--idle-timeout needs seconds"},
      {{"--frobnicate"}, "Unknown argument '--frobnicate'"},
  };
  for (const auto& [arguments, text] : cases) {
    // Only std::invalid_argument is caught: another exception type would leave the loop and fail
    // the test with the remaining cases not run.
    try {
      ParseServerOptions(arguments);
      ADD_FAILURE() << arguments.back() << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(text)) << error.what();
    }
  }
}

}  // namespace

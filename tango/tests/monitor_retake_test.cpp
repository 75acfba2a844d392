// Taking a device's monitor back after a call waited without it: a bounded number of tries.
#include "monitor_retake.h"

#include <gtest/gtest.h>

namespace orta::tango_server {
namespace {

TEST(MonitorRetakeTest, TriesUntilTheMonitorIsFreeWithinTheBound) {
  struct Case {
    const char* name;
    unsigned free_at;  // the try on which the monitor is free; 0: never
    bool taken;
    unsigned tries;
  };
  const Case cases[] = {
      {"free at once", 1, true, 1},
      {"free on the last try", kMonitorRetakeTries, true, kMonitorRetakeTries},
      {"free one try too late", kMonitorRetakeTries + 1, false, kMonitorRetakeTries},
      {"never free", 0, false, kMonitorRetakeTries},
  };
  // A monitor held for good must not keep the caller forever: past a thousand tries the fake
  // monitor gives in, so that an unbounded retake ends and fails here rather than hangs.
  constexpr unsigned kGivesIn = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned tries = 0;
    const bool taken = retake_monitor([&] {
      ++tries;
      return tries == c.free_at || tries >= kGivesIn;
    });
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(tries, c.tries);
  }
}

}  // namespace
}  // namespace orta::tango_server

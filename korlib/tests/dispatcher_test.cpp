// The library thread sleeps until its earliest task is due: a task posted ahead of the one it
// waits for, or posted by a task it runs, must still wake it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher.h"

namespace korlib_test {
namespace {

using Kor::detail::Dispatcher;
using namespace std::chrono_literals;

// Far beyond any test's run: a task due then never runs while the tests do.
constexpr auto kNever = std::chrono::hours(1);
// Long enough for a loaded machine, short enough that a missed wake-up fails instead of hanging.
constexpr auto kPatience = 30s;

TEST(DispatcherTest, TaskPostedAheadOfTheAwaitedOneRunsAtItsOwnTime) {
  auto late_ran = std::make_shared<std::atomic<bool>>(false);
  Dispatcher::Instance().Post(kNever, [late_ran] { *late_ran = true; });
  auto early = std::make_shared<std::promise<void>>();
  Dispatcher::Instance().Post(0ms, [early] { early->set_value(); });

  EXPECT_EQ(early->get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(*late_ran);
}

// Also: once the thread has run everything and sleeps again, a post from outside still wakes it.
TEST(DispatcherTest, TasksPostedByATaskRunInDueOrderAndTheIdleThreadWakesForTheNext) {
  struct Order {
    std::mutex mutex;
    std::vector<std::string> names;
    std::promise<void> done;
  };
  auto order = std::make_shared<Order>();
  const auto note = [order](const char* name, bool last) {
    return [order, name, last] {
      std::lock_guard lock(order->mutex);
      order->names.emplace_back(name);
      if (last) order->done.set_value();
    };
  };
  auto done = order->done.get_future();
  Dispatcher::Instance().Post(0ms, [note] {
    Dispatcher::Instance().Post(200ms, note("later", true));
    Dispatcher::Instance().Post(0ms, note("at once", false));
  });

  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  std::lock_guard lock(order->mutex);
  EXPECT_EQ(order->names, (std::vector<std::string>{"at once", "later"}));

  auto next = std::make_shared<std::promise<void>>();
  Dispatcher::Instance().Post(1ms, [next] { next->set_value(); });
  EXPECT_EQ(next->get_future().wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace korlib_test

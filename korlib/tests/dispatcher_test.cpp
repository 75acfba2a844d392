// The library thread sleeps until its earliest task is due: a task posted ahead of the one it
// waits for, or posted by a task it runs, must still wake it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// A watched descriptor's input is read on the library thread between tasks, until its reader has
// had enough or its watch ends; beyond the bound a watch is refused, and the caller reads
// elsewhere.
TEST(DispatcherTest, AWatchedDescriptorIsReadOnTheLibraryThreadUntilItsWatchEnds) {
  auto& dispatcher = Dispatcher::Instance();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const std::shared_ptr<void> close_both(nullptr, [&](void*) {
    ::close(ends[0]);
    ::close(ends[1]);
  });
  struct Reads {
    std::mutex mutex;
    std::condition_variable arrived;
    std::string text;
    int calls = 0;
    bool elsewhere = false;  // a read ran off the library thread
  };
  auto reads = std::make_shared<Reads>();
  const int input = ends[0];
  const auto reader = [reads, input, &dispatcher] {
    char bytes[64];
    const auto n = ::read(input, bytes, sizeof bytes);
    std::lock_guard lock(reads->mutex);
    ++reads->calls;
    reads->elsewhere |= !dispatcher.OnDispatcherThread();
    if (n > 0) reads->text.append(bytes, static_cast<std::size_t>(n));
    reads->arrived.notify_all();
    return !reads->text.ends_with("stop");
  };
  const auto send = [&](const std::string& bytes) {
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  const auto read_so_far = [&](const std::string& expected) {
    std::unique_lock lock(reads->mutex);
    reads->arrived.wait_for(lock, kPatience, [&] { return reads->text == expected; });
    return reads->text;
  };
  // Every task posted before it has run, and so has every read of the input already there.
  const auto settled = [&] {
    for (int round = 0; round < 2; ++round) {
      auto ran = std::make_shared<std::promise<void>>();
      dispatcher.Post(0ms, [ran] { ran->set_value(); });
      ASSERT_EQ(ran->get_future().wait_for(kPatience), std::future_status::ready);
    }
  };

  // Ended by its reader.
  ASSERT_TRUE(dispatcher.Watch(input, reader));
  send("a");
  EXPECT_EQ(read_so_far("a"), "a");
  send("stop");
  EXPECT_EQ(read_so_far("astop"), "astop");
  send("b");
  settled();
  EXPECT_EQ(read_so_far("astop"), "astop");  // "b" stays unread

  // Ended by Unwatch.
  {
    std::lock_guard lock(reads->mutex);
    reads->text.clear();
  }
  const auto watch = dispatcher.Watch(input, reader);
  ASSERT_TRUE(watch);
  EXPECT_EQ(read_so_far("b"), "b");
  dispatcher.Unwatch(*watch);
  dispatcher.Unwatch(*watch);
  int calls = 0;
  {
    std::lock_guard lock(reads->mutex);
    calls = reads->calls;
  }
  send("c");
  settled();
  {
    std::lock_guard lock(reads->mutex);
    EXPECT_EQ(reads->calls, calls);
    EXPECT_FALSE(reads->elsewhere);
  }

  // The bound: watches of a descriptor that is never readable (the pipe's other end), until one
  // is refused.
  std::vector<Dispatcher::WatchId> taken;
  bool refused = false;
  while (!refused && taken.size() <= Dispatcher::kMaxWatched) {
    const auto more = dispatcher.Watch(ends[1], [] { return true; });
    if (more) taken.push_back(*more);
    refused = !more;
  }
  for (const auto id : taken) dispatcher.Unwatch(id);
  EXPECT_TRUE(refused);
  EXPECT_LE(taken.size(), Dispatcher::kMaxWatched);
}

}  // namespace
}  // namespace korlib_test

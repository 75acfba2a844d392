// The device's worker alone: operations in the order they came, and what a stop leaves behind.
#include "job_queue.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orta::tango_server {
namespace {

using namespace std::chrono_literals;
using Clock = JobQueue::Clock;

Clock::time_point no_upkeep(Clock::time_point) { return Clock::time_point::max(); }

TEST(JobQueueTest, OperationsRunOneAtATimeInTheOrderTheyCameWithTheUpkeepBeforeEach) {
  std::mutex lock;
  std::vector<int> seen;  // 0: the upkeep, else the operation's number
  std::atomic<int> running{0};
  bool overlapped = false;
  JobQueue queue(16,
                 [&](Clock::time_point) {
                   std::lock_guard guard(lock);
                   seen.push_back(0);
                   return Clock::time_point::max();
                 },
                 {});
  // A limit of zero queues the operation and returns at once: they are queued in this order.
  for (int i = 1; i <= 5; ++i) {
    queue.run(
        "Op",
        [&, i] {
          overlapped = overlapped || running.fetch_add(1) != 0;
          std::this_thread::sleep_for(2ms);
          {
            std::lock_guard guard(lock);
            seen.push_back(i);
          }
          running.fetch_sub(1);
          return Outcome{};
        },
        0ms);
  }
  const Outcome last = queue.run(
      "Last",
      [] {
        return Outcome{{}, "done"};
      },
      20s);
  EXPECT_EQ(last.text, "done");
  std::lock_guard guard(lock);
  EXPECT_FALSE(overlapped);
  std::vector<int> operations;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == 0) continue;
    EXPECT_TRUE(i > 0 && seen[i - 1] == 0) << "no upkeep before operation " << seen[i];
    operations.push_back(seen[i]);
  }
  EXPECT_EQ(operations, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(JobQueueTest, AStopFailsTheOperationsThatNeverRanForTheirWaitingCallers) {
  JobQueue queue(2, no_upkeep, {});
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    queue.run(
        "Hold",
        [&] {
          holding = true;
          while (!release) std::this_thread::sleep_for(1ms);
          return Outcome{};
        },
        20s);
  });
  while (!holding) std::this_thread::yield();
  std::vector<Outcome> outcomes(2);
  std::vector<std::thread> waiting;
  std::atomic<int> calling{0};
  for (Outcome& outcome : outcomes) {
    waiting.emplace_back([&] {
      ++calling;
      outcome = queue.run(
          "Queued",
          [&] {
            ++ran;
            return Outcome{};
          },
          20s);
    });
  }
  // Both queued (a probe queued ahead of them would take their place: they get a head start).
  while (calling < 2) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  const auto probe = [&] {
    return queue.run(
        "Probe", [] { return Outcome{}; }, 1ms);
  };
  const Outcome busy = probe();
  EXPECT_TRUE(busy.failure && busy.failure->text.find("The device is busy") != std::string::npos);
  const auto end = Clock::now() + 20s;
  std::thread stopper([&] { queue.stop(); });
  // Stopping once an operation is refused as such; the held one then ends.
  while (Clock::now() < end) {
    const Outcome refused = probe();
    if (refused.failure && refused.failure->text.find("stopping") != std::string::npos) break;
  }
  release = true;
  stopper.join();
  holder.join();
  for (std::thread& caller : waiting) caller.join();
  EXPECT_EQ(ran, 0);
  for (const Outcome& outcome : outcomes) {
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->operation, "Queued");
    EXPECT_EQ(outcome.failure->text, "The device server is stopping this device");
  }
}

}  // namespace
}  // namespace orta::tango_server

// Hand-off latency and two-producer throughput of the event waiter (its watched set read without a
// lock, one lock over its queue), against the watched set under a lock of its own in front of a
// queue with another (two locks, the waiter until December 2026), over moodycamel's blocking
// concurrent queue, and against a plain mutex, condition variable and deque, all in one run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "events/kor_events.h"

namespace {

using Clock = std::chrono::steady_clock;
using orta::EventRecord;

constexpr int kMessage = 0x0100;

// The waiter of the program.
class ProgramWaiter {
 public:
  ProgramWaiter() { _waiter.listen_for({kMessage}); }
  void deliver(double param) { _waiter.EventAction(nullptr, kMessage, param); }
  void deliver(int param, int param2) { _waiter.EventAction(nullptr, kMessage, param, param2); }
  EventRecord take() { return _waiter.wait(); }

 private:
  orta::EventWaiter _waiter;
};

// The filter under its own lock in front of a queue with its own mutex and condition variable:
// two locks per append, taken in that order. The taker is woken only when it waits.
class TwoLockWaiter {
 public:
  TwoLockWaiter() { _watched.insert(kMessage); }
  void deliver(double param) { append({kMessage, {param}}); }
  void deliver(int param, int param2) { append({kMessage, {param, param2}}); }
  EventRecord take() {
    std::unique_lock lock(_queue_mutex);
    ++_waiting;
    _nonempty.wait(lock, [this] { return !_items.empty(); });
    --_waiting;
    EventRecord record = std::move(_items.front());
    _items.pop_front();
    return record;
  }

 private:
  void append(EventRecord record) {
    std::lock_guard lock(_lock);
    if (!_watched.contains(record.message)) return;
    bool wake = false;
    {
      std::lock_guard queue_lock(_queue_mutex);
      _items.push_back(std::move(record));
      wake = _waiting > 0;
    }
    if (wake) _nonempty.notify_one();
  }

  std::mutex _lock;
  std::set<int> _watched;
  std::mutex _queue_mutex;
  std::condition_variable _nonempty;
  std::deque<EventRecord> _items;
  int _waiting = 0;
};

// The same filter and two locks, with moodycamel's queue. Its order is kept per producer only, so
// every append goes through one producer token, used under the filter's lock.
class ConcurrentQueueWaiter {
 public:
  ConcurrentQueueWaiter() : _token(_queue) { _watched.insert(kMessage); }
  void deliver(double param) { append({kMessage, {param}}); }
  void deliver(int param, int param2) { append({kMessage, {param, param2}}); }
  EventRecord take() {
    EventRecord record;
    _queue.wait_dequeue(record);
    return record;
  }

 private:
  void append(EventRecord record) {
    std::lock_guard lock(_lock);
    if (_watched.contains(record.message)) _queue.enqueue(_token, std::move(record));
  }

  std::mutex _lock;
  std::set<int> _watched;
  moodycamel::BlockingConcurrentQueue<EventRecord> _queue;
  moodycamel::ProducerToken _token;
};

// The baseline: one mutex, one condition variable, one deque, no filter.
class PlainQueue {
 public:
  void deliver(double param) { push({kMessage, {param}}); }
  void deliver(int param, int param2) { push({kMessage, {param, param2}}); }
  EventRecord take() {
    std::unique_lock lock(_mutex);
    _nonempty.wait(lock, [this] { return !_items.empty(); });
    EventRecord record = std::move(_items.front());
    _items.pop_front();
    return record;
  }

 private:
  void push(EventRecord record) {
    std::lock_guard lock(_mutex);
    _items.push_back(std::move(record));
    _nonempty.notify_one();
  }

  std::mutex _mutex;
  std::condition_variable _nonempty;
  std::deque<EventRecord> _items;
};

double now_ns() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// One event at a time, a pause between events long enough for the consumer to fall asleep (as
// the monitor's consumer does between readings): the time from the library's call to the return
// of the consumer's wait. Reports the median and the 99th percentile in microseconds.
template <typename Channel>
void BM_HandOffLatency(benchmark::State& state) {
  const auto pause = std::chrono::microseconds(state.range(0));
  Channel channel;
  std::vector<double> latencies;
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    for (;;) {
      const EventRecord record = channel.take();
      const double sent = std::get<double>(record.params.at(0));
      if (sent < 0) return;
      latencies.push_back(now_ns() - sent);
      taken.fetch_add(1, std::memory_order_release);
    }
  });
  int sent = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(pause);
    channel.deliver(now_ns());
    ++sent;
    while (taken.load(std::memory_order_acquire) != sent) std::this_thread::yield();
  }
  channel.deliver(-1.0);
  consumer.join();

  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))] /
           1000.0;
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

// Two producer threads deliver as fast as they can while one consumer takes everything.
template <typename Channel>
void BM_TwoProducerThroughput(benchmark::State& state) {
  constexpr int kPerProducer = 100000;
  for (auto _ : state) {
    Channel channel;
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p) {
      producers.emplace_back([&channel, p] {
        for (int n = 0; n < kPerProducer; ++n) channel.deliver(p, n);
      });
    }
    for (int i = 0; i < 2 * kPerProducer; ++i) benchmark::DoNotOptimize(channel.take());
    for (auto& producer : producers) producer.join();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPerProducer);
}

constexpr int kLatencySamples = 3000;

BENCHMARK_TEMPLATE(BM_HandOffLatency, ProgramWaiter)
    ->Arg(1000)
    ->Iterations(kLatencySamples)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_HandOffLatency, TwoLockWaiter)
    ->Arg(1000)
    ->Iterations(kLatencySamples)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_HandOffLatency, ConcurrentQueueWaiter)
    ->Arg(1000)
    ->Iterations(kLatencySamples)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_HandOffLatency, PlainQueue)
    ->Arg(1000)
    ->Iterations(kLatencySamples)
    ->UseRealTime();

BENCHMARK_TEMPLATE(BM_TwoProducerThroughput, ProgramWaiter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_TwoProducerThroughput, TwoLockWaiter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_TwoProducerThroughput, ConcurrentQueueWaiter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_TwoProducerThroughput, PlainQueue)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The channels share one process. glibc raises its thresholds for mapping and for giving back
// memory when a large mapped block is freed, so without this a channel would run against the heap
// that the channel before it left. Both thresholds are fixed before any channel runs.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
